/*
 * Encodes an RGB picture in memory as PNG or JPEG, the stb writer handing its output to a callback
 * that appends to the returned string.
 */
#include "Image.h"

#include "stb_image_write.h"

namespace quorvel::decode {
namespace {

void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

// Rows are packed without padding: 640 pixels wide means a stride of 1920 bytes.
std::string Png(const TPicture& picture) {
  std::string bytes;
  if (!picture.rgb.empty())
    stbi_write_png_to_func(Append, &bytes, picture.width, picture.height, 3, picture.rgb.data(), picture.width * 3);
  return bytes;
}

std::string Jpeg(const TPicture& picture, int quality) {
  std::string bytes;
  // A picture without pixels gives an empty string.
  if (!picture.rgb.empty())
    stbi_write_jpg_to_func(Append, &bytes, picture.width, picture.height, 3, picture.rgb.data(), quality);
  return bytes;
}

}  // namespace quorvel::decode
