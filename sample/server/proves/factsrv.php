<?php
// Receiving page for the dispatch job's upload: keeps the archive and the form fields.
// FACTSRV_STORE names the folder that receives them; FACTSRV_STATUS, when set, is the status to
// answer with instead of taking the upload (to try the job against a failing server); a 3xx status
// points to this same page with ?desviat=1, which takes the upload.
//
// An upload is kept once per Idempotency-Key: the packer sends the same key on every try of one
// upload, and a try may come again after the page kept it (the answer was lost, late or a 5xx).
// A key already kept is answered with success and nothing is kept again. The key is marked kept
// only once everything is stored, and the tries of one key take turns, so a try that failed in
// storing leaves the key free for the next. Each kept upload adds a line to rebuts.log.
// A request without the key is kept each time it comes.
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

$key = $_SERVER['HTTP_IDEMPOTENCY_KEY'] ?? null;
if ($key !== null) {
    // The key names files here: only a plain name of our own alphabet, never a path.
    if (!preg_match('/^[A-Za-z0-9_%-][A-Za-z0-9._%-]{0,127}$/D', $key)) {
        http_response_code(400);
        echo "Clau no v\u{e0}lida\n";
        exit;
    }
    // claus/ marks the keys kept, torns/ holds a file per key whose lock is a try's turn.
    $keys = "$store/claus";
    $turns = "$store/torns";
    foreach ([$keys, $turns] as $folder) {
        if (!is_dir($folder) && !mkdir($folder, 0700) && !is_dir($folder)) {
            http_response_code(500);
            exit;
        }
    }
    $turn = fopen("$turns/$key", 'c');  // held while this try stores
    if ($turn === false || !flock($turn, LOCK_EX)) {
        http_response_code(500);
        exit;
    }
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
    // Only a plain name of our own alphabet is used to store what was sent.
    $name = preg_replace('/[^A-Za-z0-9._-]/', '_', basename($file['name']));
    if ($name === '' || $name[0] === '.') {
        $name = 'arxiu';
    }
    if (!move_uploaded_file($file['tmp_name'], "$store/$name")) {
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
$kept = json_encode(['key' => $key, 'files' => array_column($files, 'stored')]) . "\n";
if (file_put_contents("$store/rebuts.log", $kept, FILE_APPEND | LOCK_EX) === false
    || ($key !== null && file_put_contents("$keys/$key", $kept) === false)) {
    http_response_code(500);
    exit;
}
if ($key !== null) {
    flock($turn, LOCK_UN);  // kept: the next try of this key needs no turn to be told so
}
echo "Rebut\n";
