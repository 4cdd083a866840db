// Drives go-hdb (the Go HANA driver, through database/sql) against hdbsim and checks
// every value it reads. Usage: gohdb_peer PATH_TO_HDBSIM PATH_TO_FIXTURE_TEMPLATE
//
// Every call carries a deadline; a watchdog ends the run (and the simulator) after 60 s.
package main

import (
	"bufio"
	"context"
	"database/sql"
	"encoding/json"
	"errors"
	"fmt"
	"math/big"
	"os"
	"os/exec"
	"path/filepath"
	"reflect"
	"regexp"
	"strings"
	"sync"
	"syscall"
	"time"

	"github.com/SAP/go-hdb/driver"
)

const (
	bigRows        = 5000
	flakyRows      = 5000
	flakyDelivered = 1500
)

var (
	sim        *exec.Cmd
	logPath    string
	port       string
	tlsSim     *exec.Cmd // serves TLS only, with the test certificates in certDir
	tlsLogPath string
	tlsPort    string
	certDir    string
)

func fail(format string, args ...any) error { return fmt.Errorf(format, args...) }

func ctx() (context.Context, context.CancelFunc) {
	return context.WithTimeout(context.Background(), 15*time.Second)
}

func open(user, password string) *sql.DB {
	db, err := sql.Open("hdb", fmt.Sprintf("hdb://%s:%s@127.0.0.1:%s?timeout=10", user, password, port))
	if err != nil {
		panic(err)
	}
	return db
}

// The fixture: the static part of the template, the large results generated here.
func writeFixture(template, dir string) string {
	raw, err := os.ReadFile(template)
	if err != nil {
		panic(err)
	}
	var fixture map[string]any
	if err := json.Unmarshal(raw, &fixture); err != nil {
		panic(err)
	}
	for _, st := range fixture["statements"].([]any) {
		m := st.(map[string]any)
		switch m["sql"] {
		case "SELECT N, S FROM BIG":
			rows := make([]any, bigRows)
			for n := range rows {
				rows[n] = []any{n, fmt.Sprintf("row %d", n)}
			}
			m["rows"] = rows
		case "SELECT X FROM FLAKY2":
			rows := make([]any, flakyRows)
			for n := range rows {
				rows[n] = []any{n}
			}
			m["rows"] = rows
		}
	}
	out, _ := json.Marshal(fixture)
	path := filepath.Join(dir, "fixture.json")
	if err := os.WriteFile(path, out, 0o600); err != nil {
		panic(err)
	}
	return path
}

// Starts a simulator logging to log, with extra arguments; returns it and its port.
func startSimulator(simPath, fixture, log string, extra ...string) (*exec.Cmd, string, error) {
	args := append([]string{"--listen", "127.0.0.1:0", "--fixture", fixture, "--log", log}, extra...)
	cmd := exec.Command(simPath, args...)
	cmd.Stderr = os.Stderr
	stdout, err := cmd.StdoutPipe()
	if err != nil {
		return nil, "", err
	}
	if err := cmd.Start(); err != nil {
		return nil, "", err
	}
	line := make(chan string, 1)
	go func() {
		l, _ := bufio.NewReader(stdout).ReadString('\n')
		line <- l
	}()
	select {
	case l := <-line:
		m := regexp.MustCompile(`^listening on 127\.0\.0\.1:(\d+)\n$`).FindStringSubmatch(l)
		if m == nil {
			return cmd, "", fail("unexpected first line %q", l)
		}
		return cmd, m[1], nil
	case <-time.After(10 * time.Second):
		return cmd, "", fail("no listening line within 10 s")
	}
}

func logCount(line string) int { return countIn(logPath, line) }

func countIn(file, line string) int {
	raw, _ := os.ReadFile(file)
	n := 0
	for _, l := range strings.Split(string(raw), "\n") {
		if l == line {
			n++
		}
	}
	return n
}

func sqlCode(err error) int {
	var e driver.Error
	if errors.As(err, &e) {
		return e.Code()
	}
	return 0
}

func expectSQLError(err error, code int, text string) error {
	if err == nil {
		return fail("no error, want SQL error %d", code)
	}
	if sqlCode(err) != code || !strings.Contains(err.Error(), text) {
		return fail("got %q (code %d), want SQL error %d %q", err, sqlCode(err), code, text)
	}
	return nil
}

func checkLogin() error {
	for _, up := range [][2]string{{"SYSTEM", "wrong"}, {"NOBODY", "Manager1"}} {
		db := open(up[0], up[1])
		c, cancel := ctx()
		err := db.PingContext(c)
		cancel()
		db.Close()
		if e := expectSQLError(err, 10, "authentication failed"); e != nil {
			return e
		}
	}
	if logCount("login SYSTEM refused") == 0 || logCount("login NOBODY refused") == 0 {
		return fail("refusals missing from the log")
	}
	db := open("SYSTEM", "Manager1")
	defer db.Close()
	c, cancel := ctx()
	defer cancel()
	return db.PingContext(c)
}

// go-hdb announces data format version 6: new date types, BOOLEAN as TINYINT.
func checkTypes() error {
	db := open("SYSTEM", "Manager1")
	defer db.Close()
	return checkTypesWith(db)
}

func checkTypesWith(db *sql.DB) error {
	c, cancel := ctx()
	defer cancel()
	rows, err := db.QueryContext(c, "SELECT * FROM TYPES")
	if err != nil {
		return err
	}
	defer rows.Close()
	utc := time.UTC
	want := [][]any{
		{int64(200), int64(-2), int64(-2147483648), int64(9223372036854775807),
			"-12345678901234567890.1234567890", 1.5, 2.25, int64(1), []byte("ab"), []byte("hana1"),
			[]byte("x"), []byte("h\u00e9llo a\U0001F600b"), []byte("12345"), []byte("short"),
			[]byte{0xde, 0xad, 0xbe, 0xef}, time.Date(2026, 12, 22, 0, 0, 0, 0, utc),
			time.Date(1, 1, 1, 13, 45, 7, 0, utc), time.Date(2026, 12, 22, 13, 45, 7, 123456700, utc),
			time.Date(2026, 12, 22, 13, 45, 7, 0, utc), time.Date(1582, 10, 4, 0, 0, 0, 0, utc),
			time.Date(1, 1, 1, 23, 59, 59, 0, utc), time.Date(1, 1, 1, 0, 0, 0, 100, utc)},
		make([]any, 22),
		{int64(0), int64(32767), int64(0), int64(-9223372036854775808), "0.0010000000", -0.25,
			-1e300, int64(0), []byte{}, []byte{}, []byte{}, []byte{}, []byte("ABC"), []byte{}, []byte{},
			time.Date(9999, 12, 31, 0, 0, 0, 0, utc), time.Date(1, 1, 1, 0, 0, 0, 0, utc),
			time.Date(1582, 10, 15, 0, 0, 0, 0, utc), time.Date(1969, 12, 31, 23, 0, 0, 0, utc),
			time.Date(1582, 10, 15, 0, 0, 0, 0, utc), time.Date(1, 1, 1, 0, 0, 0, 0, utc),
			time.Date(9999, 12, 31, 23, 59, 59, 999999900, utc)},
	}
	cols, _ := rows.Columns()
	r := 0
	for ; rows.Next(); r++ {
		got := make([]any, len(cols))
		ptrs := make([]any, len(cols))
		for i := range got {
			ptrs[i] = &got[i]
		}
		if err := rows.Scan(ptrs...); err != nil {
			return err
		}
		if r >= len(want) {
			return fail("more than %d rows", len(want))
		}
		// DECIMAL arrives as its 16 wire bytes; go-hdb's Decimal turns them into a number.
		if b, ok := got[4].([]byte); ok {
			var d driver.Decimal
			if err := d.Scan(b); err != nil {
				return err
			}
			got[4] = (*big.Rat)(&d).FloatString(10)
		}
		for i := range cols {
			if !reflect.DeepEqual(got[i], want[r][i]) {
				return fail("row %d column %s: got %#v, want %#v", r, cols[i], got[i], want[r][i])
			}
		}
	}
	if r != len(want) {
		return fail("%d rows, want %d", r, len(want))
	}
	return rows.Err()
}

func checkStatements() error {
	db := open("SYSTEM", "Manager1")
	defer db.Close()
	c, cancel := ctx()
	defer cancel()
	var one int64
	if err := db.QueryRowContext(c, "select 1 from dummy").Scan(&one); err != nil || one != 1 {
		return fail("select 1 from dummy: %v %d", err, one)
	}
	if err := db.QueryRowContext(c, "SELECT 'ping' FROM DUMMY WHERE 1=0").Scan(&one); err != sql.ErrNoRows {
		return fail("ping statement: %v", err)
	}
	// The simulator is this program's own, so SELECT ONCE runs here for the first time.
	for _, tc := range []struct {
		sql  string
		code int
		text string
	}{
		{"SELECT 1 FROM BROKEN", 259, "invalid table name: BROKEN"},
		{"SELECT NOTHING", 257, "sql syntax error"},
		{"SELECT ONCE FROM DUMMY", 258, "insufficient privilege"},
	} {
		_, err := db.QueryContext(c, tc.sql)
		if e := expectSQLError(err, tc.code, tc.text); e != nil {
			return fail("%s: %v", tc.sql, e)
		}
	}
	if err := db.QueryRowContext(c, "SELECT ONCE FROM DUMMY").Scan(&one); err != nil || one != 7 {
		return fail("second execution of an error_times statement: %v %d", err, one)
	}
	return nil
}

func readBig(c context.Context, q interface {
	QueryContext(context.Context, string, ...any) (*sql.Rows, error)
}) error {
	rows, err := q.QueryContext(c, "SELECT N, S FROM BIG")
	if err != nil {
		return err
	}
	defer rows.Close()
	n := 0
	for ; rows.Next(); n++ {
		var v int64
		var s string
		if err := rows.Scan(&v, &s); err != nil {
			return err
		}
		if v != int64(n) || s != fmt.Sprintf("row %d", n) {
			return fail("row %d: %d %q", n, v, s)
		}
	}
	if err := rows.Err(); err != nil {
		return err
	}
	if n != bigRows {
		return fail("%d rows, want %d", n, bigRows)
	}
	return nil
}

func checkBatches() error {
	db := open("SYSTEM", "Manager1")
	defer db.Close()
	c, cancel := ctx()
	defer cancel()
	before := logCount("fetch")
	if err := readBig(c, db); err != nil {
		return err
	}
	// go-hdb asks for 128 rows per fetch.
	if fetches := logCount("fetch") - before; fetches < (bigRows-1024)/128 {
		return fail("only %d FETCHNEXT requests for %d rows", fetches, bigRows)
	}
	return nil
}

func checkFetchError() error {
	db := open("SYSTEM", "Manager1")
	defer db.Close()
	for _, tc := range []struct {
		sql       string
		delivered int
		code      int
		text      string
	}{
		{"SELECT X FROM FLAKY", 2, 139, "current operation cancelled by request and transaction rolled back"},
		{"SELECT X FROM FLAKY2", flakyDelivered, 600, "fetch went wrong"},
		{"SELECT X FROM FLAKY0", 0, 139, "current operation cancelled by request and transaction rolled back"},
	} {
		c, cancel := ctx()
		rows, err := db.QueryContext(c, tc.sql)
		if err != nil {
			cancel()
			return err
		}
		n := 0
		for rows.Next() {
			var v int64
			if err := rows.Scan(&v); err != nil {
				cancel()
				return err
			}
			n++
		}
		err = rows.Err()
		rows.Close()
		cancel()
		if n != tc.delivered {
			return fail("%s: %d rows before the error, want %d", tc.sql, n, tc.delivered)
		}
		if e := expectSQLError(err, tc.code, tc.text); e != nil {
			return fail("%s: %v", tc.sql, e)
		}
	}
	return nil
}

// Prepared statements: go-hdb sends PREPARE, then EXECUTE with the statement id for each
// query, and DROPSTATEMENTID when the statement is closed.
func checkPrepared() error {
	db := open("SYSTEM", "Manager1")
	defer db.Close()
	db.SetMaxOpenConns(1)
	c, cancel := ctx()
	defer cancel()
	stmt, err := db.PrepareContext(c, "SELECT N, S FROM BIG")
	if err != nil {
		return err
	}
	for run := 0; run < 2; run++ {
		rows, err := stmt.QueryContext(c)
		if err != nil {
			stmt.Close()
			return err
		}
		n := 0
		for ; rows.Next(); n++ {
			var v int64
			var text string
			if err := rows.Scan(&v, &text); err != nil {
				rows.Close()
				stmt.Close()
				return err
			}
			if v != int64(n) || text != fmt.Sprintf("row %d", n) {
				rows.Close()
				stmt.Close()
				return fail("prepared, run %d, row %d: %d %q", run, n, v, text)
			}
		}
		err = rows.Err()
		rows.Close()
		if err != nil || n != bigRows {
			stmt.Close()
			return fail("prepared, run %d: %d rows, %v", run, n, err)
		}
	}
	if err := stmt.Close(); err != nil {
		return err
	}
	if _, err := db.PrepareContext(c, "SELECT NOTHING"); expectSQLError(err, 257, "sql syntax error") != nil {
		return fail("prepare of an unknown statement: %v", err)
	}
	broken, err := db.PrepareContext(c, "SELECT 1 FROM BROKEN")
	if err != nil {
		return err
	}
	defer broken.Close()
	if _, err := broken.QueryContext(c); expectSQLError(err, 259, "invalid table name: BROKEN") != nil {
		return fail("execute of a failing statement: %v", err)
	}
	var one int64
	if err := db.QueryRowContext(c, "select 1 from dummy").Scan(&one); err != nil || one != 1 {
		return fail("connection check after prepared statements: %v %d", err, one)
	}
	return nil
}

func checkConcurrent() error {
	db := open("SYSTEM", "Manager1")
	defer db.Close()
	db.SetMaxOpenConns(20)
	db.SetMaxIdleConns(20)
	c, cancel := ctx()
	defer cancel()
	before := logCount("connect")
	conns := make([]*sql.Conn, 20)
	for i := range conns {
		conn, err := db.Conn(c)
		if err != nil {
			return err
		}
		defer conn.Close()
		conns[i] = conn
	}
	var wg sync.WaitGroup
	errs := make([]error, len(conns))
	for i, conn := range conns {
		wg.Add(1)
		go func(i int, conn *sql.Conn) {
			defer wg.Done()
			errs[i] = readBig(c, conn)
		}(i, conn)
	}
	wg.Wait()
	for _, err := range errs {
		if err != nil {
			return err
		}
	}
	if got := logCount("connect") - before; got != 20 {
		return fail("%d connections, want 20", got)
	}
	return nil
}

// go-hdb over TLS: the CA file and the server name spelled out (the simulator is reached
// by address; its certificate also names localhost).
func openTLS(params string) *sql.DB {
	db, err := sql.Open("hdb", fmt.Sprintf("hdb://SYSTEM:Manager1@127.0.0.1:%s?timeout=10&%s",
		tlsPort, params))
	if err != nil {
		panic(err)
	}
	return db
}

func checkTLS() error {
	db := openTLS("TLSRootCAFile=" + filepath.Join(certDir, "ca.pem") + "&TLSServerName=localhost")
	defer db.Close()
	c, cancel := ctx()
	defer cancel()
	var one int
	if err := db.QueryRowContext(c, "select 1 from dummy").Scan(&one); err != nil || one != 1 {
		return fail("select 1 over TLS: %v, %d", err, one)
	}
	// Every type arrives as over plain TCP.
	return checkTypesWith(db)
}

func checkTLSRefused() error {
	before := countIn(tlsLogPath, "login SYSTEM ok")
	for _, params := range []string{
		"TLSRootCAFile=" + filepath.Join(certDir, "other-ca.pem") + "&TLSServerName=localhost",
		"TLSRootCAFile=" + filepath.Join(certDir, "ca.pem") + "&TLSServerName=db.example",
	} {
		db := openTLS(params)
		c, cancel := ctx()
		err := db.PingContext(c)
		cancel()
		db.Close()
		// database/sql retries and then reports a bad connection; the driver logs the
		// certificate error itself.
		if err == nil {
			return fail("%s: the connection was accepted", params)
		}
	}
	if n := countIn(tlsLogPath, "login SYSTEM ok"); n != before {
		return fail("%d logins reached the simulator through a refused certificate", n-before)
	}
	return nil
}

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: gohdb_peer PATH_TO_HDBSIM FIXTURE_TEMPLATE")
		os.Exit(2)
	}
	dir, err := os.MkdirTemp("", "hdbsim-gohdb-")
	if err != nil {
		panic(err)
	}
	cleanUp := func() {
		for _, p := range []*exec.Cmd{sim, tlsSim} {
			if p != nil && p.ProcessState == nil {
				_ = p.Process.Kill()
			}
		}
		os.RemoveAll(dir)
	}
	time.AfterFunc(60*time.Second, func() {
		fmt.Println("FAIL: the go-hdb peer test did not finish within 60 s")
		cleanUp()
		os.Exit(1)
	})
	logPath = filepath.Join(dir, "events.log")
	tlsLogPath = filepath.Join(dir, "tls-events.log")
	certDir = filepath.Join(dir, "certs")
	fixture := writeFixture(os.Args[2], dir)
	if out, err := exec.Command("../hdb/make_tls_certs.sh", certDir).CombinedOutput(); err != nil {
		fmt.Printf("FAIL making the test certificates: %v\n%s", err, out)
		cleanUp()
		os.Exit(1)
	}
	if sim, port, err = startSimulator(os.Args[1], fixture, logPath); err != nil {
		fmt.Println("FAIL start:", err)
		cleanUp()
		os.Exit(1)
	}
	tlsSim, tlsPort, err = startSimulator(os.Args[1], fixture, tlsLogPath, "--tls-cert",
		filepath.Join(certDir, "server.pem"), "--tls-key", filepath.Join(certDir, "server.key"))
	if err != nil {
		fmt.Println("FAIL start (TLS):", err)
		cleanUp()
		os.Exit(1)
	}
	failed := 0
	for _, check := range []struct {
		name string
		fn   func() error
	}{
		{"login: right password, wrong password and unknown user", checkLogin},
		{"every column type, NULLs included, at data format version 6", checkTypes},
		{"built-ins, SQL errors, error_times", checkStatements},
		{"5000 rows over many fetches of 128", checkBatches},
		{"fetch_error_after: rows up to the limit, then the error", checkFetchError},
		{"prepared statements: prepare, query twice, close", checkPrepared},
		{"20 connections at once", checkConcurrent},
		{"TLS: login and every column type with TLSRootCAFile and TLSServerName", checkTLS},
		{"TLS: an untrusted authority and a wrong server name are refused", checkTLSRefused},
	} {
		if err := check.fn(); err != nil {
			failed++
			fmt.Printf("FAIL %s\n     %v\n", check.name, err)
		} else {
			fmt.Printf("ok   %s\n", check.name)
		}
	}
	for _, p := range []*exec.Cmd{sim, tlsSim} {
		_ = p.Process.Signal(syscall.SIGTERM)
		done := make(chan error, 1)
		go func() { done <- p.Wait() }()
		select {
		case err := <-done:
			if err != nil {
				failed++
				fmt.Println("FAIL hdbsim after SIGTERM:", err)
			}
		case <-time.After(10 * time.Second):
			failed++
			fmt.Println("FAIL hdbsim did not end after SIGTERM")
		}
	}
	cleanUp()
	if failed > 0 {
		fmt.Printf("%d go-hdb peer check(s) failed\n", failed)
		os.Exit(1)
	}
	fmt.Println("all go-hdb peer checks passed")
}
