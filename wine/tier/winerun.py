"""Wine for the tier: the install from QUORVEL_WINE, a prefix made once in
the shared cache (under a temporary name, then renamed), and an Xvfb display."""
import fcntl
import os
import shutil
import sys
import subprocess
import tempfile


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "quorvel")


class Wine:
    def __init__(self, install):
        self.wine = os.path.join(install, "bin", "wine")
        key = os.stat(self.wine)
        self.prefix = os.path.join(cache_dir(), f"wine-prefix-{key.st_size}-{int(key.st_mtime)}")
        self.display = None
        self.xvfb = None
        self.lock = None

    def claim(self):
        """One run at a time uses the prefix: its wineserver and desktop belong
        to the run that started them, and the `wineserver -k` that ends a run
        would end another run's programs too."""
        os.makedirs(cache_dir(), exist_ok=True)
        self.lock = open(self.prefix + ".lock", "a")
        try:
            fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print(f"waiting for another run to finish with the Wine prefix {self.prefix}",
                  file=sys.stderr, flush=True)
            fcntl.flock(self.lock, fcntl.LOCK_EX)

    def env(self, debug="-all"):
        env = dict(os.environ)
        env.update(WINEPREFIX=self.prefix, WINEDEBUG=debug, WINEDLLOVERRIDES="mscoree,mshtml=d",
                   DISPLAY=self.display or "")
        return env

    def start_display(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()
        # A wineserver that the first Wine process started would hold that
        # process's output pipes open until it exits, seconds later; one kept
        # running from here, with no pipes of ours, lets each run end at once.
        subprocess.run([self.wine + "server", "-p"], env=self.env(), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def stop(self):
        if self.xvfb:
            subprocess.run([self.wine + "server", "-k"], env=self.env(), check=False)
            self.xvfb.terminate()
            self.xvfb.wait()
        if self.lock:
            self.lock.close()
            self.lock = None

    def make_prefix(self):
        """Made once; a half-made prefix never takes the cache's name."""
        self.claim()
        if os.path.isdir(self.prefix):
            return False
        os.makedirs(cache_dir(), exist_ok=True)
        temp = tempfile.mkdtemp(prefix=".wine-prefix-", dir=cache_dir())
        env = self.env()
        env["WINEPREFIX"] = temp
        try:
            subprocess.run([self.wine, "wineboot", "-i"], env=env, check=True, timeout=180,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run([self.wine + "server", "-w"], env=env, check=True, timeout=60)
            os.rename(temp, self.prefix)
        except OSError:
            shutil.rmtree(temp, ignore_errors=True)
            if not os.path.isdir(self.prefix):
                raise
        except BaseException:
            shutil.rmtree(temp, ignore_errors=True)
            raise
        return True

    def start_desktop(self, args, cwd):
        """Runs a program that opens the desktop (user32), so that Wine's
        desktop process starts here, without the output pipes of a case."""
        subprocess.run([self.wine] + args, cwd=cwd, env=self.env(), timeout=60,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def start(self, args, cwd, debug="-all"):
        return subprocess.Popen([self.wine] + args, cwd=cwd, env=self.env(debug),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    # A process that start() began, killed if it still runs, and reaped,
    # so that a failed case leaves nothing running in the prefix.
    @staticmethod
    def end(proc):
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    def run(self, args, cwd, timeout=60, debug="-all"):
        return subprocess.run([self.wine] + args, cwd=cwd, env=self.env(debug),
                              capture_output=True, text=True, timeout=timeout)
