// The process-wide pseudo-random generator. Its state is not synchronised: one thread draws, the
// run's own (the archive's name, then the profile writer's temporaries, one write after another).
// A second thread that drew would need a lock here.
#pragma once

#include "platform/clock.h"

// 100 x the seconds since midnight of `now`, counted to the millisecond.
double TimeOfDaySeed(const LocalTime& now);

void RandomSeed(double seed);
// Reseeds from the local time of day, as every user of the generator does before it draws.
void RandomReseedNow();
// A uniform draw in [0, 1).
double RandomDraw();
