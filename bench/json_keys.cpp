// How long reading a JSON object takes as its number of keys grows: the
// strict reader that every request goes through, against the order-keeping
// type's own parser (whose insert searches the member list, so n keys cost
// n²) and the sorted type's parser. Each size is read three times (the
// quadratic one once) and the best time printed; the last column is the time per key relative to
// the smallest size, which stays near 1 when reading is linear.
//
//   json_keys [largest number of keys, default 100000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/json.hpp"

using namespace zorvik;

namespace {

std::string object_of(std::size_t n) {
  std::string text = "{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += '}';
  return text;
}

double best_ms(const std::function<void()>& fn, int rounds) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t largest = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  std::vector<std::size_t> sizes;
  for (std::size_t n = largest / 8; n <= largest; n *= 2) sizes.push_back(n);

  struct Reader {
    const char* name;
    std::function<void(const std::string&)> read;
    int rounds = 3;
    double first_per_key = 0;
  };
  std::vector<Reader> readers = {
      {"strict reader (requests)",
       [](const std::string& t) {
         Json out;
         std::string error;
         if (!parse_json_strict(t, out, error)) std::abort();
       }},
      {"ordered_json::parse",
       [](const std::string& t) {
         if (Json::parse(t).size() == 0) std::abort();
       },
       1},
      {"json::parse (sorted)",
       [](const std::string& t) {
         if (GenericJson::parse(t).size() == 0) std::abort();
       }},
  };
  std::printf("%-26s %9s %11s %13s\n", "reader", "keys", "ms", "per-key ratio");
  for (auto& r : readers) {
    for (std::size_t n : sizes) {
      const std::string text = object_of(n);
      double ms = best_ms([&] { r.read(text); }, r.rounds);
      double per_key = ms / static_cast<double>(n);
      if (r.first_per_key == 0) r.first_per_key = per_key;
      std::printf("%-26s %9zu %11.2f %13.2f\n", r.name, n, ms, per_key / r.first_per_key);
    }
  }
  return 0;
}
