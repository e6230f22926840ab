// parvela-ipc.exe under wine, end to end: JSON requests on its stdin, answers on its stdout, real
// files in a scratch folder that the process's shell folders point at.
//   node ipc_session_test.mjs WINE_RUN PREFIX EXE
import { spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [wineRun, prefix, exe] = process.argv.slice(2);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'parvela-ipc-wine-'));
const windows = (p) => 'Z:' + p.replaceAll('/', '\\');

try {
  for (const dir of ['docs', 'appdata', 'desktop']) fs.mkdirSync(path.join(scratch, dir));
  fs.writeFileSync(path.join(scratch, 'desktop', 'note one.txt'), 'hello');
  fs.writeFileSync(path.join(scratch, 'docs', 'keep.txt'), 'not stored');

  const dropped = windows(path.join(scratch, 'desktop', 'note one.txt'));
  const root = windows(path.join(scratch, 'docs', 'Parvela_Storage'));
  const requests = [
    { cmd: 'get_default_storage_dir', args: {} },
    { cmd: 'move_to_storage', args: { source: ` ${dropped} `, storageDir: '', groupName: 'My: Files' } },
    { cmd: 'scan_storage', args: { storageDir: '' } },
    { cmd: 'save_config', args: { configJson: '{"name":"caf\u00e9"}' } },
    { cmd: 'load_config', args: {} },
    { cmd: 'move_to_storage', args: { source: dropped, storageDir: '', groupName: 'x' } },
    { cmd: 'no_such_command', args: {} },
  ];
  const run = spawnSync(wineRun, ['--prefix', prefix, '--display', exe], {
    input: requests.map((r) => JSON.stringify(r)).join('\n') + '\n',
    encoding: 'utf8',
    env: {
      ...process.env,
      PARVELA_TEST_DOCUMENTS: windows(path.join(scratch, 'docs')),
      PARVELA_TEST_APPDATA: windows(path.join(scratch, 'appdata')),
      PARVELA_TEST_DESKTOP: windows(path.join(scratch, 'desktop')),
    },
    timeout: 300000,
  });
  assert.equal(run.status, 0, `parvela-ipc.exe ended with ${run.status}\n${run.stderr}`);
  const answers = run.stdout.trim().split('\n').map((line) => JSON.parse(line));
  const stored = `${root}\\My_ Files\\note one.txt`;
  assert.deepEqual(answers, [
    { ok: root },
    { ok: stored },
    { ok: [{ group: 'My_ Files', name: 'note one.txt', path: stored, kind: 'file' }] },
    { ok: null },
    { ok: '{"name":"caf\u00e9"}' },
    { error: `Dropped path no longer exists: ${dropped}` },
    { error: 'Command no_such_command not found' },
  ]);
  // What the answers say happened on disk.
  assert.equal(fs.readFileSync(path.join(scratch, 'docs', 'Parvela_Storage', 'My_ Files', 'note one.txt'), 'utf8'), 'hello');
  assert.equal(fs.existsSync(path.join(scratch, 'desktop', 'note one.txt')), false);
  assert.equal(
    fs.readFileSync(path.join(scratch, 'appdata', 'com.brissom.parvela', 'parvela.json'), 'utf8'),
    '{"name":"caf\u00e9"}',
  );
  assert.deepEqual(fs.readdirSync(path.join(scratch, 'appdata', 'com.brissom.parvela')), ['parvela.json']);
  console.log('parvela-ipc.exe answered all requests as expected');
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}
