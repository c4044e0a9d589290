// The floor of the companion's start-up benchmark on Windows: the least a console
// program built as quorvel-sdp.exe is can do, the same static runtime loaded and a line
// printed.

#include <iostream>

int main() {
  std::cout << "floor\n";
  return 0;
}
