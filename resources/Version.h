#pragma once
// The program's version, used by the version resource.
#define QUORVEL_VERSION_NUMBERS 1, 0, 0, 0
#define QUORVEL_VERSION_TEXT "1.0.0.0"
#define QUORVEL_PROGRAM_ID "org.quorvel.Quorvel"
