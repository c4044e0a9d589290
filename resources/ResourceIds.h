#pragma once
// Identifiers shared by the resource script and the code.
#define IDI_QUORVEL 1
#define IDR_BANNER 100
