<?php
// Router for PHP's built-in server in front of the receiving page: the first requests are answered
// with the statuses listed in FACTSRV_BUSY (comma-separated) and keep nothing; later ones reach the
// page. Each request leaves one line in FACTSRV_REQUESTS: the status it was given, or "page".
$log = getenv('FACTSRV_REQUESTS');
$busy = array_values(array_filter(explode(',', getenv('FACTSRV_BUSY') ?: '')));
$seen = ($log && is_file($log)) ? count(file($log)) : 0;
$answer = $seen < count($busy) ? (int) $busy[$seen] : 0;
if ($log) {
    file_put_contents($log, ($answer ?: 'page') . "\n", FILE_APPEND | LOCK_EX);
}
if ($answer) {
    http_response_code($answer);
    echo "Ocupat\n";
    return true;
}
return false;
