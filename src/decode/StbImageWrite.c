// stb_image_write from Debian's libstb-dev: PNG and JPEG, written to memory only.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"
