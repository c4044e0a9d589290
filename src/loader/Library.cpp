/*
 * Loads a shared library at run time and finds functions in it, through the Windows loader or
 * through dlopen elsewhere. Open reports failure by a null handle and a text in why, so a caller
 * tests the library before using Find.
 */
#include "Library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace quorvel::loader {

#ifdef _WIN32

namespace {

// The system's text ends in a full stop and a line break, which are cut so that the number can
// follow. If there is no text, only the number is shown.
std::string ErrorText(DWORD error) {
  char text[256] = "";
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                 sizeof text, nullptr);
  std::string said(text, n);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) said.pop_back();
  return said + " (error " + std::to_string(error) + ")";
}

}  // namespace

TLibrary TLibrary::Open(const std::string& name, std::string& why, TFrom from) {
  std::wstring path;
  if (from == TFrom::Program) {
    // The folder of the program's own file, however long.
    path.resize(MAX_PATH);
    DWORD length = 0;
    // A result equal to the buffer's size means the path was cut off, so the buffer doubles, 260
    // to 520 and on, until it fits.
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size())
      path.resize(path.size() * 2);
    path.resize(length);
    path.erase(path.find_last_of(L"\\/") + 1);
  } else {
    path.resize(MAX_PATH);
    const UINT length = GetSystemDirectoryW(path.data(), MAX_PATH);
    path.resize(length < MAX_PATH ? length : 0);
    path += L'\\';
  }
  path.append(name.begin(), name.end());  // our names are ASCII
  TLibrary library;
  // Its dependencies are looked for beside it first, as Windows XP and later do with this.
  library.handle_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library.handle_)
    why = (from == TFrom::Program ? name + " (beside quorvel-sdp.exe)" : std::string(path.begin(), path.end())) +
          " cannot be loaded: " + ErrorText(GetLastError());
  return library;
}

void* TLibrary::Find(const char* symbol) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), symbol));
}

#else

TLibrary TLibrary::Open(const std::string& name, std::string& why, TFrom) {
  TLibrary library;
  // RTLD_NOW makes unresolved symbols fail here, where why can tell of it, and not at a later
  // call.
  library.handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library.handle_) {
    const char* reason = dlerror();
    why = reason ? reason : name + ": cannot be loaded";
  }
  return library;
}

// Needs an opened library: to glibc a null handle means RTLD_DEFAULT, a search of the program's
// global symbols.
void* TLibrary::Find(const char* symbol) const { return dlsym(handle_, symbol); }

#endif

}  // namespace quorvel::loader
