/* The JPEG decoder of stb_image, compiled in: the banner is decoded once at start-up,
   and loading the Windows Imaging Component for that cost more than a megabyte of
   memory for the life of the process. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#define STBI_ASSERT(x) ((void)0)
#include <stb_image.h>
