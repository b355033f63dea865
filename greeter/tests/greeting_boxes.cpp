// Finds, in a screenshot of the greeter's window, the boxes that its end-to-end test checks:
// the client area (the pixels of the background colour), the line's text cell (pure white
// pixels inside it) and the ink of the text (dark pixels inside it). Test helper.
//
// Usage: greeting_boxes R,G,B < screenshot.ppm    (binary PPM, 8 bits a channel)
// Prints one line: "image W H client X Y W H cell X Y W H ink X Y W H", a box being
// "none" where no such pixel is found. Exit code 2 if the image cannot be read.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Rgb {
  int red, green, blue;
  bool operator==(const Rgb&) const = default;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // red, green, blue per pixel, rows top down
  Rgb at(int x, int y) const {
    const size_t offset = 3 * (static_cast<size_t>(y) * width + x);
    return {pixels[offset], pixels[offset + 1], pixels[offset + 2]};
  }
};

// Reads a header number of a PPM, skipping white space and comments.
std::optional<int> read_header_number(std::istream& in) {
  for (int c = in.peek(); in && (std::isspace(c) || c == '#'); c = in.peek()) {
    if (c == '#') {
      std::string comment;
      std::getline(in, comment);
    } else {
      in.get();
    }
  }
  int value;
  if (!(in >> value)) return std::nullopt;
  return value;
}

std::optional<Image> read_ppm(std::istream& in) {
  std::string magic(2, '\0');
  if (!in.read(magic.data(), 2) || magic != "P6") return std::nullopt;
  const auto width = read_header_number(in);
  const auto height = read_header_number(in);
  const auto maximum = read_header_number(in);
  if (!width || !height || maximum != 255 || *width <= 0 || *height <= 0) return std::nullopt;
  in.get();  // the single white space before the samples
  Image image{*width, *height, {}};
  image.pixels.resize(3 * static_cast<size_t>(*width) * *height);
  if (!in.read(reinterpret_cast<char*>(image.pixels.data()), image.pixels.size())) {
    return std::nullopt;
  }
  return image;
}

struct Box {
  int left, top, right, bottom;  // inclusive
  void add(int x, int y) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
};

template <typename Predicate>
std::optional<Box> bounding_box(const Image& image, const Box& within, Predicate wanted) {
  std::optional<Box> box;
  for (int y = within.top; y <= within.bottom; ++y) {
    for (int x = within.left; x <= within.right; ++x) {
      if (!wanted(image.at(x, y))) continue;
      if (box) {
        box->add(x, y);
      } else {
        box = Box{x, y, x, y};
      }
    }
  }
  return box;
}

std::string describe(const std::string& name, const std::optional<Box>& box) {
  if (!box) return " " + name + " none";
  return " " + name + " " + std::to_string(box->left) + " " + std::to_string(box->top) + " " +
         std::to_string(box->right - box->left + 1) + " " +
         std::to_string(box->bottom - box->top + 1);
}

}  // namespace

int main(int argc, char** argv) {
  Rgb background{};
  if (argc != 2 ||
      std::sscanf(argv[1], "%d,%d,%d", &background.red, &background.green, &background.blue) != 3) {
    std::fprintf(stderr, "usage: greeting_boxes R,G,B < screenshot.ppm\n");
    return 2;
  }
  const std::optional<Image> image = read_ppm(std::cin);
  if (!image) {
    std::fprintf(stderr, "greeting_boxes: not an 8-bit binary PPM image\n");
    return 2;
  }
  const Box whole{0, 0, image->width - 1, image->height - 1};
  const auto client = bounding_box(*image, whole, [&](Rgb p) { return p == background; });
  std::optional<Box> cell;
  std::optional<Box> ink;
  if (client) {
    cell = bounding_box(*image, *client, [](Rgb p) { return p == Rgb{255, 255, 255}; });
    ink = bounding_box(*image, *client, [](Rgb p) {
      return std::max({p.red, p.green, p.blue}) < 128;
    });
  }
  std::printf("image %d %d%s%s%s\n", image->width, image->height,
              describe("client", client).c_str(), describe("cell", cell).c_str(),
              describe("ink", ink).c_str());
  return 0;
}
