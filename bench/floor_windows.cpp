// The Wine floor: the least Win32 work that installs the files of an update,
// with nothing of this project's code. Each file is created in a staging
// folder with one CreateFileW, its WriteFile calls and one CloseHandle, and
// then moved once into the installation folder with one MoveFileExW;
// folders are made once each, nothing is decompressed or read back.
//
//   floor.exe MANIFEST STAGING INSTALL
//
// MANIFEST (from bench/run.py) has a line per folder, "D relative/path",
// parents first, then a line per file, "F size relative/path". Prints
// "seconds=S" for the work itself; the driver times the whole process.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const char* what, const std::wstring& path) {
  std::fprintf(stderr, "floor: %s %ls: error %lu\n", what, path.c_str(), GetLastError());
  std::exit(1);
}

std::wstring Wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              static_cast<int>(out.size()));
  out.resize(n);
  for (wchar_t& c : out) c = c == L'/' ? L'\\' : c;
  return out;
}

struct File {
  std::wstring name;
  unsigned long long size;
};

void MakeFolder(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Die("CreateDirectoryW", path);
  }
}

void Write(const std::wstring& path, unsigned long long size, const std::vector<char>& data) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Die("CreateFileW", path);
  while (size > 0) {
    DWORD n = static_cast<DWORD>(size < data.size() ? size : data.size());
    DWORD done = 0;
    if (!WriteFile(h, data.data(), n, &done, nullptr) || done != n) Die("WriteFile", path);
    size -= n;
  }
  if (!CloseHandle(h)) Die("CloseHandle", path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: floor.exe MANIFEST STAGING INSTALL\n", stderr);
    return 2;
  }
  std::ifstream manifest(argv[1]);
  std::vector<std::wstring> folders;
  std::vector<File> files;
  for (std::string line; std::getline(manifest, line);) {
    if (line.starts_with("D ")) {
      folders.push_back(Wide(line.substr(2)));
    } else if (line.starts_with("F ")) {
      std::size_t space = line.find(' ', 2);
      files.push_back({Wide(line.substr(space + 1)), std::stoull(line.substr(2, space - 2))});
    }
  }
  auto start = std::chrono::steady_clock::now();
  std::wstring staging = Wide(argv[2]) + L"\\", install = Wide(argv[3]) + L"\\";
  std::vector<char> data(1 << 20, 'x');  // the zip unpacker's buffer size
  MakeFolder(staging.substr(0, staging.size() - 1));
  for (const std::wstring& folder : folders) MakeFolder(staging + folder);
  for (const File& file : files) Write(staging + file.name, file.size, data);
  auto created = std::chrono::steady_clock::now();
  for (const std::wstring& folder : folders) MakeFolder(install + folder);
  for (const File& file : files) {
    std::wstring from = staging + file.name, to = install + file.name;
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) Die("MoveFileExW", to);
  }
  auto end = std::chrono::steady_clock::now();
  using Seconds = std::chrono::duration<double>;
  // The two halves, to set beside the update's unpack and move steps.
  std::printf("create=%.6f move=%.6f seconds=%.6f\n", Seconds(created - start).count(),
              Seconds(end - created).count(), Seconds(end - start).count());
  return 0;
}
