<?php
// Router for PHP's built-in server in front of the receiving page: the first requests are answered
// with the statuses listed in FACTSRV_BUSY (comma-separated) and keep nothing; later ones reach the
// page. Each request leaves one line in FACTSRV_REQUESTS: the status it was given, or "page"; and
// one in FACTSRV_KEYS: its Idempotency-Key, or "-" without one.
//
// FACTSRV_LATER ("429 seconds 3", "503 date 3") makes the server busy for that many seconds from
// the first request on: until then each request is answered with the status and Retry-After,
// given in seconds or as an HTTP date, naming the time from which the page takes uploads.
//
// FACTSRV_AFTER_KEPT makes the page fail after it has kept an upload, as a receiver whose answer
// is lost: "500" answers 500, "tard:N" answers after N seconds, "tanca" ends the server process
// that handles the request without answering (run the server with PHP_CLI_SERVER_WORKERS > 1).
$log = getenv('FACTSRV_REQUESTS');
$busy = array_values(array_filter(explode(',', getenv('FACTSRV_BUSY') ?: '')));
$seen = ($log && is_file($log)) ? count(file($log)) : 0;
$answer = $seen < count($busy) ? (int) $busy[$seen] : 0;
if (getenv('FACTSRV_KEYS')) {
    file_put_contents(getenv('FACTSRV_KEYS'), ($_SERVER['HTTP_IDEMPOTENCY_KEY'] ?? '-') . "\n",
        FILE_APPEND | LOCK_EX);
}
$later = getenv('FACTSRV_LATER');
if (!$answer && $later && $log) {
    [$status, $form, $seconds] = explode(' ', $later);
    $mark = "$log.obert";  // the time from which the page takes uploads
    if (!is_file($mark)) {
        file_put_contents($mark, (string) ((int) ceil(microtime(true)) + (int) $seconds));
    }
    $open = (int) file_get_contents($mark);
    if (time() < $open) {
        $answer = (int) $status;
        header('Retry-After: ' . ($form === 'date' ? gmdate('D, d M Y H:i:s', $open) . ' GMT'
                                                   : (string) ($open - time())));
    }
}
if ($log) {
    file_put_contents($log, ($answer ?: 'page') . "\n", FILE_APPEND | LOCK_EX);
}
if ($answer) {
    http_response_code($answer);
    echo "Ocupat\n";
    return true;
}
$after = getenv('FACTSRV_AFTER_KEPT');
if (!$after) {
    return false;
}
ob_start();
// The page ends the request itself (exit) on every path but the one where it kept the upload.
include $_SERVER['DOCUMENT_ROOT'] . '/proves/factsrv.php';
if ($after === '500') {
    ob_clean();
    http_response_code(500);
    echo "Error després de desar\n";
} elseif ($after === 'tanca') {
    posix_kill(posix_getpid(), SIGKILL);
} elseif (preg_match('/^tard:(\d+)$/', $after, $m)) {
    sleep((int) $m[1]);
}
return true;
