<?php
// Receiving page for the dispatch job's upload: keeps the archive and the form fields.
// FACTSRV_STORE names the folder that receives them; FACTSRV_STATUS, when set, is the status to
// answer with instead of taking the upload (to try the job against a failing server); a 3xx status
// points to this same page with ?desviat=1, which takes the upload.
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
    move_uploaded_file($file['tmp_name'], "$store/$name");
    $files[] = ['field' => (string) $field, 'name' => $file['name'], 'stored' => $name,
                'size' => $file['size'], 'type' => $file['type']];
}
file_put_contents("$store/NIF", $_POST['NIF'] ?? '');
file_put_contents("$store/fields.json",
    json_encode($_POST, JSON_INVALID_UTF8_SUBSTITUTE | JSON_PRETTY_PRINT) . "\n");
file_put_contents("$store/files.json",
    json_encode($files, JSON_INVALID_UTF8_SUBSTITUTE | JSON_PRETTY_PRINT) . "\n");
echo "Rebut\n";
