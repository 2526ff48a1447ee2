#pragma once

#include <cstddef>
#include <string_view>

// The position of the first `needle` in `text` at or after `from`; npos when there is none, and
// when `from` lies beyond the text. An empty needle is found at `from`. The C library's own search
// where it has a fast one, else FindBytesByPairs.
size_t FindBytes(std::string_view text, size_t from, std::string_view needle);

// The same answer by a Horspool search on the last two bytes of the window, for the C libraries
// whose search is slow (the Windows one). A pair of bytes that the needle does not hold moves the
// window on by the needle's length less one, so markup, where "<", ">" and "e" are everywhere, is
// passed over in long steps.
size_t FindBytesByPairs(std::string_view text, size_t from, std::string_view needle);
