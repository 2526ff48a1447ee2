<?php
// Receiving page for the dispatch job's upload: keeps the archive and the form fields.
// FACTSRV_STORE names the folder that receives them; FACTSRV_STATUS, when set, is the status to
// answer with instead of taking the upload (to try the job against a failing server); a 3xx status
// points to this same page with ?desviat=1, which takes the upload.
//
// Each file is stored under a name of its own, the time, random digits and the sent name
// (20260310-100000-1f0e...-QX3ZK0P7.TAR), so that no upload replaces another, whatever it is
// called. fields.json, files.json and NIF describe the latest upload kept.
//
// An upload is kept once per Idempotency-Key (a quoted string, as the header is defined): the
// packer sends the same key on every try of one upload, and a try may come again after the page
// kept it (the answer was lost, late or a 5xx). A key already kept is answered with success and
// nothing is kept again. The key is marked kept only once everything is stored, and the tries of
// one key take turns, so a try that failed in storing leaves the key free for the next. A key is
// remembered for FACTSRV_KEY_SECONDS (86400, a day) after its upload was kept, far longer than the
// tries of one upload last; then it is forgotten. Each kept upload adds a line to rebuts.log.
// A request without the key is kept each time it comes. tools/jobtar/README.md says what a real
// receiver should do besides (keys held per sender, among others).
//
// Success (200) means every file of the form is stored whole and the key marked. A body over
// PHP's post_max_size or a file over upload_max_filesize is answered 413 and nothing is kept; a
// step that fails once storing has begun undoes what the request stored and answers 500.
$store = getenv('FACTSRV_STORE') ?: sys_get_temp_dir() . '/factsrv';
$undo = [];  // what this request stored so far, removed if it fails (answer())
$status = isset($_GET['desviat']) ? 200 : (int) (getenv('FACTSRV_STATUS') ?: 200);

if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
    http_response_code(405);
    exit;
}
if ($status !== 200) {
    http_response_code($status);
    if ($status >= 300 && $status < 400) {
        header('Location: /proves/factsrv.php?desviat=1');
    }
    echo "Error del servidor de proves\n";
    exit;
}
if (!is_dir($store) && !mkdir($store, 0700, true)) {
    http_response_code(500);
    exit;
}

$key = null;
if (isset($_SERVER['HTTP_IDEMPOTENCY_KEY'])) {
    // The key names files here: only a plain name of our own alphabet, never a path.
    if (!preg_match('/^"([A-Za-z0-9_%-][A-Za-z0-9._%-]{0,127})"$/D', $_SERVER['HTTP_IDEMPOTENCY_KEY'],
            $quoted)) {
        http_response_code(400);
        echo "Clau no v\u{e0}lida\n";
        exit;
    }
    $key = $quoted[1];
    $remember = (int) (getenv('FACTSRV_KEY_SECONDS') ?: 86400);
    // claus/ marks the keys kept; torns/ holds 256 files whose locks are the tries' turns, a key
    // taking the one its hash names (a fixed set: nothing there grows with the keys).
    $keys = "$store/claus";
    $turns = "$store/torns";
    foreach ([$keys, $turns] as $folder) {
        if (!is_dir($folder) && !mkdir($folder, 0700) && !is_dir($folder)) {
            http_response_code(500);
            exit;
        }
    }
    $turn = fopen("$turns/" . substr(md5($key), 0, 2), 'c');  // held while this try stores
    if ($turn === false || !flock($turn, LOCK_EX)) {
        http_response_code(500);
        exit;
    }
    $now = time();
    foreach (glob("$keys/*") ?: [] as $old) {
        $at = @filemtime($old);
        if ($at !== false && $now - $at >= $remember) {
            @unlink($old);  // forgotten: a key that comes again now is a new upload
        }
    }
    clearstatcache();
    if (is_file("$keys/$key")) {
        echo "Ja rebut\n";
        exit;
    }
}

// Nothing is stored, nor the key marked, before every file of the form arrived whole. A body over
// post_max_size reaches this page with $_POST and $_FILES empty: it is too large (413), never an
// upload of nothing.
$length = (int) ($_SERVER['CONTENT_LENGTH'] ?? 0);
$most = ini_bytes(ini_get('post_max_size'));
if ($most > 0 && $length > $most) {
    answer(413, "Massa gran: $length octets, el l\u{ed}mit \u{e9}s $most (post_max_size)");
}
if (!$_FILES) {
    answer(400, 'Cap fitxer rebut');
}
foreach ($_FILES as $field => $file) {
    $error = $file['error'];
    if ($error === UPLOAD_ERR_INI_SIZE || $error === UPLOAD_ERR_FORM_SIZE) {
        answer(413, "Fitxer massa gran: $field (upload_max_filesize "
            . ini_get('upload_max_filesize') . ')');
    }
    if ($error === UPLOAD_ERR_PARTIAL || $error === UPLOAD_ERR_NO_FILE || !is_int($error)) {
        answer(400, "Fitxer no rebut: $field");
    }
    if ($error !== UPLOAD_ERR_OK) {
        answer(500, "Fitxer no desat: $field");  // no temporary folder, a write that failed
    }
}

// Each step below that fails undoes every one before it, so that a 500 leaves no copy and no
// mark behind: the files come into entrant/ first, then each takes its own name in the store (a
// link, made only where nothing stands), then the key is marked, and the line in rebuts.log is
// the last step.
$incoming = "$store/entrant";
if (!is_dir($incoming) && !mkdir($incoming, 0700) && !is_dir($incoming)) {
    answer(500);
}
$files = [];
foreach ($_FILES as $field => $file) {
    $part = "$incoming/" . bin2hex(random_bytes(16));
    $undo[] = $part;
    if (!move_uploaded_file($file['tmp_name'], $part)) {
        answer(500, "Fitxer no desat: $field");
    }
    clearstatcache();
    if (filesize($part) !== $file['size']) {
        answer(500, "Fitxer no desat sencer: $field");
    }
    // Only a plain name of our own alphabet is used to store what was sent, and it is made
    // unique.
    $sent = preg_replace('/[^A-Za-z0-9._-]/', '_', basename($file['name']));
    do {
        $name = date('Ymd-His') . '-' . bin2hex(random_bytes(8)) . '-' . substr($sent, 0, 100);
        $placed = @link($part, "$store/$name");
    } while (!$placed && file_exists("$store/$name"));
    if (!$placed) {
        answer(500, "Fitxer no desat: $field");
    }
    $undo[] = "$store/$name";
    @unlink($part);
    $files[] = ['field' => (string) $field, 'name' => $file['name'], 'stored' => $name,
                'size' => $file['size'], 'type' => $file['type']];
}
// The descriptions of the latest upload, written beside their names and put in place once it is
// kept.
$latest = [
    'NIF' => $_POST['NIF'] ?? '',
    'fields.json' => json_encode($_POST, JSON_INVALID_UTF8_SUBSTITUTE | JSON_PRETTY_PRINT) . "\n",
    'files.json' => json_encode($files, JSON_INVALID_UTF8_SUBSTITUTE | JSON_PRETTY_PRINT) . "\n",
];
$ready = '.' . bin2hex(random_bytes(8)) . '.tmp';
foreach ($latest as $name => $content) {
    $undo[] = "$store/$name$ready";
    if (file_put_contents("$store/$name$ready", $content) !== strlen($content)) {
        answer(500);
    }
}
$kept = json_encode(['key' => $key, 'NIF' => $_POST['NIF'] ?? null,
                    'files' => array_column($files, 'stored')]) . "\n";
if ($key !== null) {
    $undo[] = "$keys/$key";
    if (file_put_contents("$keys/$key", $kept) !== strlen($kept)) {
        answer(500);
    }
}
$log = @fopen("$store/rebuts.log", 'a');
if ($log === false || !flock($log, LOCK_EX) || fseek($log, 0, SEEK_END) !== 0
        || ($end = ftell($log)) === false) {
    answer(500);
}
if (fwrite($log, $kept) !== strlen($kept) || !fflush($log)) {
    ftruncate($log, $end);  // no line for an upload that is not kept
    answer(500);
}
fclose($log);
// Kept: from here on nothing is undone.
foreach ($latest as $name => $content) {
    @rename("$store/$name$ready", "$store/$name");
}
if ($key !== null) {
    flock($turn, LOCK_UN);  // the next try of this key needs no turn to be told so
}
echo "Rebut\n";

// Ends the request with `status`, removing first what this request stored so far.
function answer(int $status, string $text = ''): never
{
    global $undo;
    foreach ($undo ?? [] as $path) {
        @unlink($path);
    }
    http_response_code($status);
    if ($text !== '') {
        echo "$text\n";
    }
    exit;
}

// The bytes of a php.ini size ("64M", "8M", "512K", "0" for no limit).
function ini_bytes(string $value): int
{
    $value = trim($value);
    $bytes = (int) $value;
    switch (strtoupper(substr($value, -1))) {
        case 'G':
            return $bytes << 30;
        case 'M':
            return $bytes << 20;
        case 'K':
            return $bytes << 10;
    }
    return $bytes;
}
