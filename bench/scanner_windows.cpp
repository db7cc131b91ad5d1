// The benchmark's on-access scanner, Windows half: a handle opened with
// write access costs 2 ms when it is closed, as a scanner that inspects each
// new file when its handle closes makes it cost. Linked only into
// unpack_bench_scanner.exe, with -Wl,--wrap=__imp_CreateFileW and
// -Wl,--wrap=__imp_CloseHandle: code built against <windows.h> calls through
// those import pointers, which then point here.

#include <windows.h>

#include <mutex>
#include <unordered_set>

extern "C" decltype(&::CreateFileW) __real___imp_CreateFileW;
extern "C" decltype(&::CloseHandle) __real___imp_CloseHandle;
extern "C" decltype(&::CreateFileW) __wrap___imp_CreateFileW;
extern "C" decltype(&::CloseHandle) __wrap___imp_CloseHandle;

namespace {

std::mutex lock;
std::unordered_set<HANDLE> written;  // handles opened with write access

HANDLE WINAPI ScannedCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE templateFile) {
  HANDLE h =
      __real___imp_CreateFileW(name, access, share, security, disposition, flags, templateFile);
  if (h != INVALID_HANDLE_VALUE && (access & (GENERIC_WRITE | FILE_WRITE_DATA))) {
    std::lock_guard hold(lock);
    written.insert(h);
  }
  return h;
}

BOOL WINAPI ScannedCloseHandle(HANDLE h) {
  bool scan;
  {
    std::lock_guard hold(lock);
    scan = written.erase(h) > 0;
  }
  if (scan) Sleep(2);
  return __real___imp_CloseHandle(h);
}

}  // namespace

decltype(&::CreateFileW) __wrap___imp_CreateFileW = ScannedCreateFileW;
decltype(&::CloseHandle) __wrap___imp_CloseHandle = ScannedCloseHandle;
