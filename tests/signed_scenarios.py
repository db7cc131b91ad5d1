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
import shutil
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


def flip_a_byte(path, at=40):
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)
        f.seek(at)
        f.write(bytes([byte[0] ^ 0x01]))


def one_byte_changed(inst, keys, archive):
    flip_a_byte(archive)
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


def packed_with_sign(inst, keys):
    """zembril-pack signs as openssl does: `pack --sign` (SEC1 and PKCS#8 keys)
    writes the .sig that `openssl dgst -verify` and `check --key` accept and
    the signed updater installs; check refuses another key, a changed byte
    and a missing signature, exiting 1 as for an update that fails."""
    build = inst.build
    pack = build.helper("zembril-pack")
    rel = os.path.join(inst.root, "release")
    for name, content in release("2")[1:]:
        os.makedirs(os.path.dirname(os.path.join(rel, name[len("zembril/"):])), exist_ok=True)
        with open(os.path.join(rel, name[len("zembril/"):]), "wb") as f:
            f.write(content)
    key = lambda name: os.path.join(keys, name)  # noqa: E731
    pkcs8 = os.path.join(inst.root, "old.p8.pem")
    subprocess.run(["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", key("old.pem"), "-out",
                    pkcs8], check=True, capture_output=True)

    def run(args, cwd=inst.dir):
        result = build.run(pack, [build.path(a) if os.path.isabs(a) else a for a in args],
                           cwd=cwd, timeout=300)
        out = (result.stdout + result.stderr).decode("utf-8", "replace")
        return result.returncode, out.replace("\r\n", "\n")

    for name, signer, pub in (("zembril.zip", key("new.pem"), "new.pub.pem"),
                              ("zembril.tar.gz", pkcs8, "old.pub.pem")):
        code, out = run(["pack", rel, "-o", name, "--sign", signer])
        check(code == 0 and out == "", "pack --sign %s: %d %s" % (name, code, out))
        verified = subprocess.run(["openssl", "dgst", "-sha256", "-verify", key(pub),
                                   "-signature", inst.p(name + ".sig"), inst.p(name)],
                                  capture_output=True)
        check(verified.returncode == 0, "openssl refuses %s.sig: %r" % (name, verified))
    shutil.copy(inst.p("zembril.zip"), inst.p("changed.zip"))
    shutil.copy(inst.p("zembril.zip.sig"), inst.p("changed.zip.sig"))
    flip_a_byte(inst.p("changed.zip"))
    shutil.copy(inst.p("zembril.zip"), inst.p("unsigned.zip"))
    no_match = "fails (both): Verify %s: the signature does not match any built-in key\n"
    # (archive, keys, exit status, a line of the report)
    cases = [
        ("zembril.zip", ["new.pub.pem"], 0, "the signature verifies with the key %s\n"
         % key("new.pub.pem")),
        ("zembril.tar.gz", ["new.pub.pem", "old.pub.pem"], 0, "verifies with the key %s\n"
         % key("old.pub.pem")),
        ("zembril.zip", ["old.pub.pem"], 1, no_match % "zembril.zip"),
        ("changed.zip", ["new.pub.pem"], 1, no_match % "changed.zip"),
        ("unsigned.zip", ["new.pub.pem"], 1, "fails (both): Verify unsigned.zip: open "
         "unsigned.zip.sig: "),
        ("zembril.zip", ["new.pem"], 1, "Read key %s: a private key, not a public one"
         % key("new.pem")),
    ]
    for name, pubs, status, line in cases:
        args = ["check", name] + [a for pub in pubs for a in ("--key", key(pub))]
        code, out = run(args)
        line = line.replace(key(""), build.path(key("")))
        check(code == status and line in out, "%s: exit %d, want %d with %r:\n%s"
              % (" ".join(args), code, status, line, out))
    # The signed updater installs what pack signed.
    os.remove(inst.p("changed.zip"))
    result = inst.run_first_stage()
    check(result.returncode == 0, "first stage: %r" % result)
    expect_updated(inst, "2")


def signed_executable(inst, keys):
    """Built with keys, the program still imports only what it imported."""
    windows_executable(inst)


SCENARIOS = [signed_installs("zembril.zip", "new"), signed_installs("zembril.tar.gz", "old"),
             packed_with_sign, signed_executable] + [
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
