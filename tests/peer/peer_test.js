// Drives the open-source HANA client for Node.js (npm "hdb") against hdbsim and checks
// every value it reads. Usage: node peer_test.js PATH_TO_HDBSIM
//
// Each wait is bounded; a watchdog ends the run (and the simulator) after a minute.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const hdb = require('hdb');

const simPath = process.argv[2];
if (!simPath) {
  console.error('usage: node peer_test.js PATH_TO_HDBSIM');
  process.exit(2);
}

const STEP_TIMEOUT_MS = 15000;
const BIG_ROWS = 5000;
const FLAKY_ROWS = 5000;
const FLAKY_DELIVERED = 1500;

const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'hdbsim-peer-'));
const logPath = path.join(workDir, 'events.log');
const tlsLogPath = path.join(workDir, 'tls-events.log');
const certDir = path.join(workDir, 'certs');
let sim = null;
let tlsSim = null;

function cleanUp() {
  if (sim && sim.exitCode === null) sim.kill('SIGKILL');
  if (tlsSim && tlsSim.exitCode === null) tlsSim.kill('SIGKILL');
  fs.rmSync(workDir, {recursive: true, force: true});
}

const watchdog = setTimeout(() => {
  console.error('FAIL: the peer test did not finish within 60 s');
  cleanUp();
  process.exit(1);
}, 60000);

function withTimeout(promise, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), STEP_TIMEOUT_MS);
    }),
  ]);
}

// The fixture: the static part from fixture.json, the large results generated here.
function writeFixture() {
  const fixture = JSON.parse(fs.readFileSync(path.join(__dirname, 'fixture.json'), 'utf8'));
  for (const st of fixture.statements) {
    if (st.sql === 'SELECT N, S FROM BIG') {
      st.rows = Array.from({length: BIG_ROWS}, (_, n) => [n, `row ${n}`]);
    } else if (st.sql === 'SELECT X FROM FLAKY2') {
      st.rows = Array.from({length: FLAKY_ROWS}, (_, n) => [n]);
    }
  }
  const file = path.join(workDir, 'fixture.json');
  fs.writeFileSync(file, JSON.stringify(fixture));
  return file;
}

// Starts a simulator; `tls` gives it the test certificate for localhost and 127.0.0.1.
function startSimulator(fixtureFile, tls = false) {
  return withTimeout(new Promise((resolve, reject) => {
    const args = ['--listen', '127.0.0.1:0', '--fixture', fixtureFile, '--log',
                  tls ? tlsLogPath : logPath];
    if (tls) {
      args.push('--tls-cert', path.join(certDir, 'server.pem'),
                '--tls-key', path.join(certDir, 'server.key'));
    }
    const proc = childProcess.spawn(simPath, args, {stdio: ['ignore', 'pipe', 'inherit']});
    if (tls) tlsSim = proc; else sim = proc;
    let out = '';
    proc.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /^listening on 127\.0\.0\.1:(\d+)\n/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    proc.on('exit', (code) => reject(new Error(`hdbsim exited early with status ${code}`)));
    proc.on('error', reject);
  }), 'hdbsim start');
}

function connect(port, extra = {}) {
  const client = hdb.createClient(Object.assign(
      {host: '127.0.0.1', port, user: 'SYSTEM', password: 'Manager1'}, extra));
  client.on('error', () => {});
  return withTimeout(new Promise((resolve, reject) => {
    client.connect((err) => (err ? reject(err) : resolve(client)));
  }), 'connect');
}

function exec(client, sql) {
  return withTimeout(new Promise((resolve, reject) => {
    client.exec(sql, (err, rows) => (err ? reject(err) : resolve(rows)));
  }), `exec ${sql}`);
}

// The prepared-statement API: PREPARE, EXECUTE with the statement id, DROPSTATEMENTID.
function prepare(client, sql) {
  return withTimeout(new Promise((resolve, reject) => {
    client.prepare(sql, (err, statement) => (err ? reject(err) : resolve(statement)));
  }), `prepare ${sql}`);
}

function execPrepared(statement) {
  return withTimeout(new Promise((resolve, reject) => {
    statement.exec([], (err, rows) => (err ? reject(err) : resolve(rows)));
  }), 'exec of a prepared statement');
}

function drop(statement) {
  return withTimeout(new Promise((resolve, reject) => {
    statement.drop((err) => (err ? reject(err) : resolve()));
  }), 'drop of a prepared statement');
}

function disconnect(client) {
  return withTimeout(new Promise((resolve) => {
    client.disconnect(() => {
      client.close();
      resolve();
    });
  }), 'disconnect');
}

async function expectSqlError(promise, code, message) {
  await assert.rejects(promise, (err) => {
    assert.strictEqual(err.code, code, `error code of "${err.message}"`);
    assert.strictEqual(err.message, message);
    return true;
  });
}

function logLines(file = logPath) {
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.length > 0);
}

// Expected values per negotiated data format version: legacy date types below 4,
// BOOLEAN as a number below 7.
function expectedTypes(version) {
  const modern = version >= 4;
  const bool = (b) => (version >= 7 ? b : (b ? 1 : 0));
  const ts = (legacy, modernText) => (modern ? modernText : legacy);
  const nulls = {};
  for (const k of ['TI', 'SI', 'I', 'BI', 'DEC', 'R', 'D', 'B', 'C', 'VC', 'NC', 'NVC', 'AN',
                   'ST', 'VB', 'DT', 'TM', 'TS', 'SD', 'DD', 'STM', 'LD']) {
    nulls[k] = null;
  }
  return [
    {
      TI: 200, SI: -2, I: -2147483648, BI: '9223372036854775807',
      DEC: '-12345678901234567890.1234567890', R: 1.5, D: 2.25, B: bool(true),
      C: 'ab', VC: 'hana1', NC: 'x', NVC: 'h\u00e9llo a\u{1F600}b', AN: '12345', ST: 'short',
      VB: Buffer.from('deadbeef', 'hex'), DT: '2026-12-22', TM: ts('13:45:07.5', '13:45:07'),
      TS: ts('2026-12-22T13:45:07.123', '2026-12-22 13:45:07.123456700'),
      SD: ts('2026-12-22T13:45:07', '2026-12-22 13:45:07'),
      DD: '1582-10-04', STM: '23:59:59',
      LD: ts('0001-01-01T00:00:00', '0001-01-01 00:00:00.000000100'),
    },
    nulls,
    {
      TI: 0, SI: 32767, I: 0, BI: '-9223372036854775808', DEC: '0.0010000000', R: -0.25,
      D: -1e300, B: bool(false), C: '', VC: '', NC: '', NVC: '', AN: 'ABC', ST: '',
      VB: Buffer.alloc(0), DT: '9999-12-31', TM: '00:00:00',
      TS: ts('1582-10-15T00:00:00', '1582-10-15 00:00:00.000000000'),
      SD: ts('1969-12-31T23:00:00', '1969-12-31 23:00:00'), DD: '1582-10-15', STM: '00:00:00',
      LD: ts('9999-12-31T23:59:59.999', '9999-12-31 23:59:59.999999900'),
    },
  ];
}

// Reads a one-INTEGER-column result set batch by batch, below the client's row streams
// (which drop rows they buffered when an error arrives). Each non-NULL INTEGER is an
// indicator byte 01 and four bytes. Resolves with the values and the error that ended it.
function readIntegers(client, sql) {
  return withTimeout(new Promise((resolve, reject) => {
    client.execute(sql, (err, rs) => {
      if (err) return reject(err);
      const values = [];
      rs.on('data', (buffer) => {
        assert.strictEqual(buffer.length % 5, 0);
        for (let off = 0; off < buffer.length; off += 5) {
          assert.strictEqual(buffer[off], 1);
          values.push(buffer.readInt32LE(off + 1));
        }
      });
      rs.on('error', (error) => resolve({values, error}));
      rs.on('end', () => resolve({values, error: null}));
      rs.resume();
    });
  }), `read ${sql}`);
}

const checks = [];
function check(name, fn) {
  checks.push({name, fn});
}

check('login: wrong password and unknown user are refused with SQL error 10', async (port) => {
  for (const [user, password] of [['SYSTEM', 'wrong'], ['NOBODY', 'Manager1']]) {
    await expectSqlError(connect(port, {user, password}), 10, 'authentication failed');
  }
  const lines = logLines();
  assert.ok(lines.includes('login SYSTEM refused'));
  assert.ok(lines.includes('login NOBODY refused'));
});

check('every column type, NULLs included, at data format versions 1, 4 and 8', async (port) => {
  for (const version of [1, 4, 8]) {
    const client = await connect(port, {dataFormatSupport: version});
    const rows = await exec(client, 'SELECT * FROM TYPES');
    assert.deepStrictEqual(rows, expectedTypes(version), `data format version ${version}`);
    await disconnect(client);
  }
});

check('built-in statements, unknown statements, escaped log lines', async (port) => {
  const client = await connect(port);
  assert.deepStrictEqual(await exec(client, 'select 1 from dummy'), [{'1': 1}]);
  assert.deepStrictEqual(await exec(client, 'SELECT\n\t1   FROM Dummy'), [{'1': 1}]);
  assert.deepStrictEqual(await exec(client, "SELECT  'ping'  FROM DUMMY WHERE 1=0"), []);
  await expectSqlError(exec(client, 'SELECT NOTHING'), 257, 'sql syntax error');
  await disconnect(client);
  const lines = logLines();
  assert.ok(lines.includes('execute SELECT\\n\\t1   FROM Dummy'), 'escaped statement in the log');
  assert.ok(lines.includes('login SYSTEM ok'));
});

check('SQL error, and error_times counting executions', async (port) => {
  const client = await connect(port);
  await expectSqlError(exec(client, 'SELECT 1 FROM BROKEN'), 259, 'invalid table name: BROKEN');
  await expectSqlError(exec(client, 'SELECT ONCE FROM DUMMY'), 258, 'insufficient privilege');
  assert.deepStrictEqual(await exec(client, 'SELECT ONCE FROM DUMMY'), [{ONCE: 7}]);
  await disconnect(client);
});

check('5000 rows arrive complete and in order, over several fetches', async (port) => {
  const client = await connect(port);
  const before = logLines().filter((l) => l === 'fetch').length;
  const rows = await exec(client, 'SELECT N, S FROM BIG');
  const fetches = logLines().filter((l) => l === 'fetch').length - before;
  assert.strictEqual(rows.length, BIG_ROWS);
  rows.forEach((row, n) => assert.deepStrictEqual(row, {N: n, S: `row ${n}`}));
  assert.ok(fetches >= 4, `${fetches} FETCHNEXT requests for ${BIG_ROWS} rows`);
  await disconnect(client);
});

check('fetch_error_after: rows up to the limit, then the fetch error', async (port) => {
  const client = await connect(port);
  const small = await readIntegers(client, 'SELECT X FROM FLAKY');
  assert.deepStrictEqual(small.values, [1, 2]);
  assert.ok(small.error, 'the fetch past row 2 fails');
  assert.strictEqual(small.error.code, 139);
  assert.strictEqual(small.error.message,
                     'current operation cancelled by request and transaction rolled back');
  const large = await readIntegers(client, 'SELECT X FROM FLAKY2');
  assert.deepStrictEqual(large.values, Array.from({length: FLAKY_DELIVERED}, (_, n) => n));
  assert.ok(large.error);
  assert.strictEqual(large.error.code, 600);
  assert.strictEqual(large.error.message, 'fetch went wrong');
  // The connection stays usable after a fetch error.
  assert.deepStrictEqual(await exec(client, 'select 1 from dummy'), [{'1': 1}]);
  await disconnect(client);
});

check('fetch_error_after 0: the execute opens the result set, the first fetch fails', async (port) => {
  const client = await connect(port);
  const none = await readIntegers(client, 'SELECT X FROM FLAKY0');
  assert.deepStrictEqual(none.values, []);
  assert.ok(none.error, 'the first fetch fails');
  assert.strictEqual(none.error.code, 139);
  await expectSqlError(exec(client, 'SELECT X FROM FLAKY0'), 139,
                       'current operation cancelled by request and transaction rolled back');
  assert.deepStrictEqual(await exec(client, 'select 1 from dummy'), [{'1': 1}]);
  await disconnect(client);
});

check('prepared statements: prepare, exec (again), drop', async (port) => {
  const client = await connect(port, {dataFormatSupport: 4});
  const executions = () => logLines().filter((l) => l === 'execute SELECT N, S FROM BIG').length;
  const before = executions();
  const big = await prepare(client, 'SELECT N, S FROM BIG');
  assert.strictEqual(executions(), before, 'PREPARE executes nothing');
  for (let run = 0; run < 2; run++) {
    const rows = await execPrepared(big);
    assert.strictEqual(rows.length, BIG_ROWS);
    rows.forEach((row, n) => assert.deepStrictEqual(row, {N: n, S: `row ${n}`}));
  }
  assert.strictEqual(executions(), before + 2);
  await drop(big);

  const check1 = await prepare(client, 'Select 1 From DUMMY');
  assert.deepStrictEqual(await execPrepared(check1), [{'1': 1}]);
  const types = await prepare(client, 'SELECT * FROM TYPES');
  assert.deepStrictEqual(await execPrepared(types), expectedTypes(4));
  await execPrepared(await prepare(client, 'SET SCHEMA DEMO'));

  // Errors: an unknown text at PREPARE; an entry's error and fetch errors at exec.
  await expectSqlError(prepare(client, 'SELECT NOTHING'), 257, 'sql syntax error');
  const broken = await prepare(client, 'SELECT 1 FROM BROKEN');
  await expectSqlError(execPrepared(broken), 259, 'invalid table name: BROKEN');
  for (const sql of ['SELECT X FROM FLAKY', 'SELECT X FROM FLAKY0']) {
    await expectSqlError(execPrepared(await prepare(client, sql)), 139,
                         'current operation cancelled by request and transaction rolled back');
  }
  assert.deepStrictEqual(await exec(client, 'select 1 from dummy'), [{'1': 1}]);
  await disconnect(client);
});

check('20 connections at once', async (port) => {
  const countConnects = () => logLines().filter((l) => l === 'connect').length;
  const before = countConnects();
  const clients = await Promise.all(Array.from({length: 20}, () => connect(port)));
  const results = await Promise.all(clients.map((c) => exec(c, 'SELECT N, S FROM BIG')));
  for (const rows of results) {
    assert.strictEqual(rows.length, BIG_ROWS);
    assert.deepStrictEqual(rows[BIG_ROWS - 1], {N: BIG_ROWS - 1, S: `row ${BIG_ROWS - 1}`});
  }
  assert.strictEqual(countConnects() - before, 20);
  await Promise.all(clients.map(disconnect));
});

// TLS as the client's options give it: the authorities to trust, and the name to verify
// (the simulator is reached by address; its certificate also names localhost).
function tlsOptions(caFile) {
  return {ca: [fs.readFileSync(path.join(certDir, caFile))], servername: 'localhost'};
}

const tlsChecks = [];
function tlsCheck(name, fn) {
  tlsChecks.push({name, fn});
}

// This simulator speaks nothing but TLS (the last check shows a plain client failing).
tlsCheck('TLS: login and every column type inside TLS', async (port) => {
  const client = await connect(port, Object.assign({dataFormatSupport: 8}, tlsOptions('ca.pem')));
  const rows = await exec(client, 'SELECT * FROM TYPES');
  assert.deepStrictEqual(rows, expectedTypes(8));
  await disconnect(client);
  assert.ok(logLines(tlsLogPath).includes('login SYSTEM ok'));
});

tlsCheck('TLS: a certificate from an authority the client does not trust is refused',
         async (port) => {
  const logins = () => logLines(tlsLogPath).filter((l) => l.startsWith('login')).length;
  const before = logins();
  await assert.rejects(connect(port, Object.assign(tlsOptions('other-ca.pem'),
                                                   {sslHanaCloudCertificates: false})),
                       (err) => /certificate|verify/i.test(err.message) || assert.fail(err));
  await assert.rejects(connect(port, Object.assign(tlsOptions('ca.pem'),
                                                   {servername: 'db.example'})),
                       (err) => /altnames|Hostname/i.test(err.message) || assert.fail(err));
  assert.strictEqual(logins(), before, 'no login reached the simulator');
});

tlsCheck('TLS: a plain client at the TLS port fails and the simulator goes on', async (port) => {
  await assert.rejects(connect(port));
  const client = await connect(port, tlsOptions('ca.pem'));
  assert.deepStrictEqual(await exec(client, 'select 1 from dummy'), [{'1': 1}]);
  await disconnect(client);
});

async function main() {
  childProcess.execFileSync(path.join(__dirname, '..', 'hdb', 'make_tls_certs.sh'), [certDir],
                            {stdio: ['ignore', 'ignore', 'inherit'], timeout: STEP_TIMEOUT_MS});
  const fixtureFile = writeFixture();
  const port = await startSimulator(fixtureFile);
  const tlsPort = await startSimulator(fixtureFile, true);
  let failed = 0;
  for (const {name, fn} of checks.concat(tlsChecks)) {
    try {
      await fn(tlsChecks.some((c) => c.name === name) ? tlsPort : port);
      console.log(`ok   ${name}`);
    } catch (err) {
      failed++;
      console.log(`FAIL ${name}\n     ${err && err.stack ? err.stack : err}`);
    }
  }
  // SIGTERM ends the simulator with status 0.
  const status = await withTimeout(new Promise((resolve) => {
    sim.removeAllListeners('exit');
    sim.on('exit', (code, signal) => resolve(signal ? signal : code));
    sim.kill('SIGTERM');
  }), 'hdbsim exit');
  if (status !== 0) {
    failed++;
    console.log(`FAIL hdbsim ended with ${status} after SIGTERM`);
  }
  const tlsStatus = await withTimeout(new Promise((resolve) => {
    tlsSim.removeAllListeners('exit');
    tlsSim.on('exit', (code, signal) => resolve(signal ? signal : code));
    tlsSim.kill('SIGTERM');
  }), 'hdbsim (TLS) exit');
  if (tlsStatus !== 0) {
    failed++;
    console.log(`FAIL hdbsim (TLS) ended with ${tlsStatus} after SIGTERM`);
  }
  return failed;
}

main().then((failed) => {
  clearTimeout(watchdog);
  cleanUp();
  console.log(failed === 0 ? 'all peer checks passed' : `${failed} peer check(s) failed`);
  process.exit(failed === 0 ? 0 : 1);
}, (err) => {
  clearTimeout(watchdog);
  console.error(`FAIL ${err && err.stack ? err.stack : err}`);
  cleanUp();
  process.exit(1);
});
