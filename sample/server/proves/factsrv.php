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
$store = getenv('FACTSRV_STORE') ?: sys_get_temp_dir() . '/factsrv';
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

$files = [];
foreach ($_FILES as $field => $file) {
    if ($file['error'] !== UPLOAD_ERR_OK) {
        http_response_code(400);
        echo "Fitxer no rebut: $field\n";
        exit;
    }
    // Only a plain name of our own alphabet is used to store what was sent, and it is made
    // unique: the name is taken (created empty, never opened if it exists) before the file moves
    // in.
    $sent = preg_replace('/[^A-Za-z0-9._-]/', '_', basename($file['name']));
    do {
        $name = date('Ymd-His') . '-' . bin2hex(random_bytes(8)) . '-' . substr($sent, 0, 100);
        $taken = @fopen("$store/$name", 'x');
    } while ($taken === false && file_exists("$store/$name"));
    if ($taken === false) {
        http_response_code(500);
        exit;
    }
    fclose($taken);
    if (!move_uploaded_file($file['tmp_name'], "$store/$name")) {
        @unlink("$store/$name");
        http_response_code(500);
        exit;
    }
    $files[] = ['field' => (string) $field, 'name' => $file['name'], 'stored' => $name,
                'size' => $file['size'], 'type' => $file['type']];
}
file_put_contents("$store/NIF", $_POST['NIF'] ?? '');
file_put_contents("$store/fields.json",
    json_encode($_POST, JSON_INVALID_UTF8_SUBSTITUTE | JSON_PRETTY_PRINT) . "\n");
file_put_contents("$store/files.json",
    json_encode($files, JSON_INVALID_UTF8_SUBSTITUTE | JSON_PRETTY_PRINT) . "\n");
$kept = json_encode(['key' => $key, 'NIF' => $_POST['NIF'] ?? null,
                    'files' => array_column($files, 'stored')]) . "\n";
if (file_put_contents("$store/rebuts.log", $kept, FILE_APPEND | LOCK_EX) === false
    || ($key !== null && file_put_contents("$keys/$key", $kept) === false)) {
    http_response_code(500);
    exit;
}
if ($key !== null) {
    flock($turn, LOCK_UN);  // kept: the next try of this key needs no turn to be told so
}
echo "Rebut\n";
