"""What the install tests share: the ok/FAIL lines and their count, programs
run with their output through files, Wine started in a prefix of a test's
own, and the string values `reg query` prints."""
import subprocess
import tempfile

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(cmd, env, stdin=None, cwd=None, timeout=300, merge=False):
    """Output through files, not pipes: a Wine service started by the
    program would hold a pipe open after the program ends. With merge the
    errors go to stdout."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run(cmd, input=stdin, cwd=cwd, env=env, stdout=out,
                           stderr=subprocess.STDOUT if merge else err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(p.args, p.returncode, out.read(), err.read())


def server(env, *args):
    subprocess.run(["wineserver"] + list(args), env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)


def start_wine(env, wine_run):
    """Started as scripts/test.sh starts the win32 tree's prefix: one server
    kept for the whole run, Wine's services started before the test.
    wine_run runs a program in the prefix."""
    wine_run("wineboot", "--init")
    server(env, "-w")
    server(env, "-p")
    wine_run("wineboot")


def reg_sz(returncode, out, empty=""):
    """The first REG_SZ value in what `reg query` printed: None when it
    failed, empty when it printed none."""
    if returncode != 0:
        return None
    for line in out.splitlines():
        if "REG_SZ" in line:
            return line.split("REG_SZ", 1)[1].strip()
    return empty
