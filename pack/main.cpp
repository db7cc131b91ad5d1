// zembril-pack: the vendor's side of an update. Packs a release folder into
// an archive the updater installs as it is, and checks any archive before it
// ships.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pack/check.h"
#include "pack/output.h"
#include "pack/release.h"
#include "pack/sign.h"
#include "pack/stamp.h"
#include "pack/targz_writer.h"
#include "pack/zip_writer.h"
#include "platform/cmdline.h"
#include "platform/keys.h"
#include "platform/process.h"

namespace {

// Printed after every usage error, and ahead of kHelp for --help.
constexpr const char* kUsage =
    "usage: zembril-pack pack RELEASE_FOLDER -o zembril.zip|zembril.tar.gz [--links]\n"
    "                         [--sign KEY]\n"
    "       zembril-pack check ARCHIVE [--key PUB]... [--json]\n"
    "       zembril-pack --help\n";

constexpr const char* kHelp =
    "\n"
    "pack     writes the files of RELEASE_FOLDER under the top folder zembril, sorted,\n"
    "         with one fixed time (SOURCE_DATE_EPOCH when set), so that one folder\n"
    "         gives the same bytes on every machine. Names that the updater refuses,\n"
    "         or that Windows would merge, are refused before anything is written.\n"
    "         -o, --output PATH  the archive: a name ending in .zip or .tar.gz\n"
    "         --links            pack symbolic links as links (Windows users without\n"
    "                            the privilege to make links get copies); without it\n"
    "                            a link to a file is packed as the file\n"
    "         --sign KEY         then write ARCHIVE.sig, the signature of the archive\n"
    "                            that updaters built with signing keys require, as\n"
    "                            `openssl dgst -sha256 -sign KEY` writes it; KEY is\n"
    "                            an ECDSA P-256 private key in PEM form (openssl\n"
    "                            ecparam -name prime256v1 -genkey -noout, or genpkey)\n"
    "check    reads ARCHIVE as the updater would, writing nothing, and prints what\n"
    "         an update with it installs and every problem with its entries.\n"
    "         --key PUB          verify ARCHIVE.sig as an updater built with the public\n"
    "                            key PUB (PEM, openssl ec -pubout) would; repeat it for\n"
    "                            an updater built with several keys\n"
    "         --json             the report as one JSON object\n"
    "         Exit status 0 when the update installs, 1 when it fails (with --key:\n"
    "         also when the signature does not verify).\n"
    "\n"
    "Exit status 2 on bad usage. Ship the archive beside updater.exe (as\n"
    "zembril.zip or zembril.tar.gz, or name it as updater.exe's argument); the\n"
    "application starts updater.exe and exits.\n";

// Flushed here so that the whole report is out before main returns its status.
void Out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// For bad usage: the reason, then kUsage, on standard error; its result 2 is the exit status the
// help promises for bad usage.
int Usage(const std::string& why) {
  platform::WriteStderr("zembril-pack: " + why + "\n" + kUsage);
  return 2;
}

// operands holds the verb first, then its argument; keys collects every --key, while a repeated -o
// or --sign keeps the last one.
struct Args {
  std::vector<std::string> operands;
  std::string output, sign;
  std::vector<std::string> keys;
  bool links = false, json = false, help = false;
};

// Options may stand anywhere; "--" ends them.
std::optional<std::string> Parse(const std::vector<std::string>& argv, Args& a) {
  // Starts at argv[1], skipping the program name. An empty argument and a lone "-" are operands,
  // and after "--" every argument is one. An option missing its value at the end, or any unknown
  // option, stops parsing with a message; nullopt means the whole line parsed.
  bool options = true;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (!options || arg.empty() || arg[0] != '-' || arg == "-") {
      a.operands.push_back(arg);
    } else if (arg == "--") {
      options = false;
    } else if (arg == "-h" || arg == "--help") {
      a.help = true;
    } else if (arg == "--links") {
      a.links = true;
    } else if (arg == "--json") {
      a.json = true;
    } else if (arg == "-o" || arg == "--output") {
      if (++i == argv.size()) return "option " + arg + " needs a path";
      a.output = argv[i];
    } else if (arg.starts_with("--output=")) {
      a.output = arg.substr(9);
    } else if (arg == "--sign" || arg == "--key") {
      if (++i == argv.size()) return "option " + arg + " needs a key file";
      if (arg == "--sign") a.sign = argv[i];
      if (arg == "--key") a.keys.push_back(argv[i]);
    } else {
      return "unknown option " + arg;
    }
  }
  return std::nullopt;
}

// Unset or empty gives kDefaultEpoch. Text that ParseEpoch rejects, such as "-5" or "12s", also
// gives it, with a warning, so the environment alone never stops a pack.
std::int64_t Epoch() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text || !*text) return pack::kDefaultEpoch;
  if (auto epoch = pack::ParseEpoch(text)) return *epoch;
  platform::WriteStderr("zembril-pack: SOURCE_DATE_EPOCH is not a count of seconds; using " +
                        std::to_string(pack::kDefaultEpoch) + "\n");
  return pack::kDefaultEpoch;
}

int Pack(const Args& a) {
  // There are two operands: the verb "pack" and the folder. An empty -o ends in neither suffix, so
  // it lands on the usage error below.
  if (a.operands.size() != 2) return Usage("pack takes one release folder");
  if (a.json || !a.keys.empty()) return Usage("--json and --key belong to check");
  bool zip = a.output.ends_with(".zip");
  if (!zip && !a.output.ends_with(".tar.gz")) {
    return Usage("pack needs -o with a name ending in .zip or .tar.gz");
  }
  // The key is read first: a key that cannot sign must not cost a packing.
  std::optional<platform::PrivateKey> key;
  if (!a.sign.empty()) {
    auto read = platform::ReadPrivateKey(a.sign);
    if (!read) {
      platform::WriteStderr(read.error().text() + "\n");
      return 1;
    }
    key = *read;
  }
  // ReadRelease refuses the whole folder and lists every problem at once; warnings are only
  // printed, and the pack goes on.
  auto release = pack::ReadRelease(a.operands[1], {a.links});
  if (!release) {
    platform::WriteStderr(release.error().text() + "\n");
    return 1;
  }
  for (const std::string& warning : release->warnings) {
    platform::WriteStderr("warning: " + warning + "\n");
  }
  std::int64_t epoch = Epoch();
  // The archive is in place only after WriteOutput succeeds, so signing reads the finished file.
  // If signing fails, the archive stays but no signature does, and the exit status is still 1.
  auto err = pack::WriteOutput(a.output, [&](pack::Writer& out) {
    return zip ? pack::WriteZip(*release, epoch, out) : pack::WriteTarGz(*release, epoch, out);
  });
  if (!err && key) err = pack::SignArchive(a.output, *key);
  if (err) {
    platform::WriteStderr(err->text() + "\n");
    return 1;
  }
  return 0;
}

int Check(const Args& a) {
  if (a.operands.size() != 2) return Usage("check takes one archive");
  if (!a.output.empty() || a.links || !a.sign.empty()) {
    return Usage("-o, --links and --sign belong to pack");
  }
  // Every key is read before the archive: one unreadable key ends the check with status 1 and no
  // report.
  std::vector<pack::KeyFile> keys;
  for (const std::string& path : a.keys) {
    auto key = platform::ReadPublicKey(path);
    if (!key) {
      platform::WriteStderr(key.error().text() + "\n");
      return 1;
    }
    keys.push_back({path, *key});
  }
  // An error here means only that the archive could not be opened. Every problem inside it goes in
  // the report, and installs decides between 0 and 1.
  auto report = pack::Check(a.operands[1], keys);
  if (!report) {
    platform::WriteStderr(report.error().text() + "\n");
    return 1;
  }
  Out(a.json ? pack::ReportJson(*report) : pack::ReportText(*report));
  return report->installs() ? 0 : 1;
}

}  // namespace

int main() {
  // The command line comes from the platform. Failing to read it counts as bad usage, status 2.
  auto line = platform::CommandLine();
  if (!line) {
    platform::WriteStderr(line.error().text() + "\n");
    return 2;
  }
  Args a;
  if (auto why = Parse(platform::SplitCommandLine(*line), a)) return Usage(*why);
  // --help wins over any verb and operands, but a parse error is reported before it is seen.
  if (a.help) {
    Out(std::string(kUsage) + kHelp);
    return 0;
  }
  if (a.operands.empty()) return Usage("no verb");
  if (a.operands[0] == "pack") return Pack(a);
  if (a.operands[0] == "check") return Check(a);
  return Usage("unknown verb " + a.operands[0]);
}
