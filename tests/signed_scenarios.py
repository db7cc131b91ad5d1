#!/usr/bin/env python3
"""End-to-end scenarios of the updater built with signing keys (bin/signed/):
signed archives install, and every archive whose signature fails is refused
with the installation folder unchanged and the archive kept.

The test keys are made at build time: KEYS/old.pem and KEYS/new.pem, both
built into the program. Signatures are made by openssl, as a vendor makes them.

usage: signed_scenarios.py --bin BUILD/bin --keys BUILD/test-keys [--wine tools/wine-run]
"""

import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Build, Install, archive, arguments, check, expect_fatal,  # noqa: E402
                     expect_updated, release, run_all, scenario, zip_archive)
from update_scenarios import windows_executable  # noqa: E402


def sign(key, path, out=None):
    subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, "-out", out or path + ".sig", path],
                   check=True, capture_output=True)


def signed_release(inst, keys, name, key="new"):
    path = inst.p(name)
    archive(path, release("2"))
    sign(os.path.join(keys, key + ".pem"), path)
    return path


def installs(inst, keys, name, key):
    signed_release(inst, keys, name, key)
    # Crypto comes from the system folder, never from the installation.
    inst.put("bcrypt.dll", b"not a library")
    result = inst.run_first_stage()
    check(result.returncode == 0, "first stage: %r" % result)
    expect_updated(inst, "2")
    check(not inst.exists(name + ".sig"), "the signature is still there")


def signed_installs(name, key):
    return scenario("%s_signed_by_the_%s_key_installs" % (name.replace(".", "_"), key),
                    installs, name, key)


# How each refused archive is spoilt, and the reason its fatal line gives.
def no_signature(inst, keys, archive):
    os.remove(archive + ".sig")
    return "open ./zembril.zip.sig: "


def another_key(inst, keys, archive):
    other = os.path.join(os.path.dirname(inst.dir), "other.pem")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out",
                    other], check=True, capture_output=True)
    sign(other, archive)
    return "the signature does not match any built-in key"


def other_bytes(inst, keys, archive):
    other = os.path.join(os.path.dirname(inst.dir), "other.zip")
    zip_archive(other, release("3"))
    sign(os.path.join(keys, "new.pem"), other, archive + ".sig")
    return "the signature does not match any built-in key"


def truncated(inst, keys, archive):
    with open(archive + ".sig", "r+b") as f:
        f.truncate(30)
    return "./zembril.zip.sig holds no ECDSA P-256 signature"


def garbage(inst, keys, archive):
    with open(archive + ".sig", "wb") as f:
        f.write(b"not a signature\n" * 4)
    return "./zembril.zip.sig holds no ECDSA P-256 signature"


def one_byte_changed(inst, keys, archive):
    with open(archive, "r+b") as f:
        f.seek(40)
        byte = f.read(1)
        f.seek(40)
        f.write(bytes([byte[0] ^ 0x01]))
    return "the signature does not match any built-in key"


def refused(inst, keys, spoil):
    path = signed_release(inst, keys, "zembril.zip")
    reason = spoil(inst, keys, path)
    with open(path, "rb") as f:
        kept = f.read()
    before = inst.snapshot()
    result = inst.run_second_stage()
    expect_fatal(result, "^" + "Verify ./zembril.zip: " + re.escape(reason), notice=False)
    after = inst.snapshot_but_the_second_stage()
    check(after == before, "the installation folder changed: %r"
          % sorted(set(after.items()) ^ set(before.items())))
    with open(path, "rb") as f:
        check(f.read() == kept, "the archive was not kept")
    check(inst.record() is None, "the application was started")


def signed_executable(inst, keys):
    """Built with keys, the program still imports only what it imported."""
    windows_executable(inst)


SCENARIOS = [signed_installs("zembril.zip", "new"), signed_installs("zembril.tar.gz", "old"),
             signed_executable] + [
    scenario("refused_" + spoil.__name__, refused, spoil) for spoil in
    (no_signature, another_key, other_bytes, truncated, garbage, one_byte_changed)]


def main():
    parser = arguments()
    parser.add_argument("--keys", required=True)
    parser.add_argument("--wine")
    opts = parser.parse_args()
    build = Build(opts.bin, opts.wine)
    build.updater = os.path.join(build.bin, "signed", "updater.exe")
    build.shipped = build.updater  # what windows_executable looks at
    keys = os.path.abspath(opts.keys)
    return run_all(SCENARIOS, lambda scenario, root: scenario(Install(build, root), keys),
                     opts.only, prefix="updater-signed-")


if __name__ == "__main__":
    sys.exit(main())
