#pragma once

// A shared library loaded when it is first needed, and its functions found by name: the
// decoder's libraries and the capture library, which most commands never use, and whose
// loading would cost every command its start-up. Never unloaded: what a library made
// for itself stays its own to the end.

#include <memory>
#include <string>

namespace quorvel::loader {

// Where a Windows DLL is looked for: beside the program (those it ships), or in the
// system's folder, the name relative to it (Npcap's "Npcap\\wpcap.dll"). Linux finds
// each by its soname.
enum class TFrom { Program, System };

class TLibrary {
 public:
  // Linux: by its soname, as the system finds it. Windows: from the program's own folder
  // or the system's only, its own dependencies first from that folder too: a DLL of the
  // same name in the current directory or on PATH is never loaded. Empty, and why
  // in 'why', when it cannot be loaded.
  static TLibrary Open(const std::string& name, std::string& why, TFrom from = TFrom::Program);

  explicit operator bool() const { return handle_ != nullptr; }
  // The address of the function; nullptr when the library has none of that name.
  void* Find(const char* symbol) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace quorvel::loader
