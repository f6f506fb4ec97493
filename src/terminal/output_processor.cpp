#include "terminal/output_processor.hpp"

#include "common/utf8.hpp"
#include "terminal/escape_sequences.hpp"

namespace zorvik {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

namespace {
constexpr std::string_view kOsc7Prefix = "\x1b]7;file://";
}

std::optional<std::string> parse_osc7_cwd(std::string_view bytes) {
  constexpr std::string_view kPrefix = kOsc7Prefix;
  size_t p = bytes.find(kPrefix);
  if (p == std::string_view::npos) return std::nullopt;
  size_t start = p + kPrefix.size();
  size_t end = bytes.find_first_of(std::string_view("\x07\x1b", 2), start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view mid = bytes.substr(start, end - start);
  if (!utf8::is_valid(mid)) return std::nullopt;
  size_t slash = mid.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string dir = percent_decode(mid.substr(slash));
  if (!utf8::is_valid(dir)) return std::nullopt;
  return dir;
}

namespace {

// The state among the fields of a state report ("state=working:app=codex").
std::optional<std::string> state_field(std::string_view fields) {
  std::optional<std::string> state;
  while (!fields.empty()) {
    size_t colon = fields.find(':');
    std::string_view field = fields.substr(0, colon);
    constexpr std::string_view kKey = "state=";
    if (field.substr(0, kKey.size()) == kKey && field.size() > kKey.size())
      state = std::string(field.substr(kKey.size()));
    if (colon == std::string_view::npos) break;
    fields.remove_prefix(colon + 1);
  }
  return state;
}

}  // namespace

std::vector<ProgramReport> program_reports(std::string_view bytes) {
  constexpr std::string_view kOsc = "\x1b]";
  std::vector<ProgramReport> out;
  for (size_t p = bytes.find(kOsc); p != std::string_view::npos; p = bytes.find(kOsc, p + 1)) {
    size_t start = p + kOsc.size();
    size_t end = bytes.find_first_of(std::string_view("\x07\x1b", 2), start);
    if (end == std::string_view::npos) break;
    std::string_view body = bytes.substr(start, end - start);
    size_t semi = body.find(';');
    if (semi == std::string_view::npos) continue;
    std::string_view code = body.substr(0, semi);
    std::string_view rest = body.substr(semi + 1);
    if (code == "7501") {
      if (auto state = state_field(rest))
        out.push_back({ProgramReport::Kind::State, std::move(*state)});
    } else if (code == "0" || code == "2") {
      out.push_back({ProgramReport::Kind::Title,
                     utf8::is_valid(rest) ? std::string(rest) : utf8::decode_lossy(rest)});
    }
  }
  return out;
}

std::optional<std::string> parse_program_state(std::string_view bytes) {
  std::optional<std::string> state;
  for (auto& r : program_reports(bytes))
    if (r.kind == ProgramReport::Kind::State) state = std::move(r.value);
  return state;
}

std::optional<size_t> unfinished_escape_at(std::string_view b) {
  size_t last = b.rfind('\x1b');
  if (last == std::string_view::npos) return std::nullopt;
  auto unterminated_osc = [&](size_t from, size_t to) {
    return b.substr(from, to - from).find_first_of(std::string_view("\x07\n", 2)) ==
           std::string_view::npos;
  };
  if (last + 1 == b.size()) {
    // A lone ESC at the end, possibly the first half of an OSC terminator.
    if (last > 0) {
      size_t prev = b.rfind('\x1b', last - 1);
      if (prev != std::string_view::npos && prev + 1 < last && b[prev + 1] == ']' &&
          unterminated_osc(prev + 2, last))
        return prev;
    }
    return last;
  }
  char kind = b[last + 1];
  if (kind == '[') {
    for (size_t i = last + 2; i < b.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(b[i]);
      bool param = (c >= '0' && c <= '9') || c == ';' || c == '?';
      bool inter = c >= 0x20 && c <= 0x2f;
      if (!param && !inter) return std::nullopt;
    }
    return last;
  }
  if (kind == ']' && unterminated_osc(last + 2, b.size())) return last;
  return std::nullopt;
}

OutputProcessor::OutputProcessor(std::shared_ptr<const re2::RE2> escapes)
    : escapes_(std::move(escapes)) {}

std::optional<OutputBatch> OutputProcessor::take(std::string& pending, bool final) {
  std::string bytes;
  if (char_carry_.empty()) {
    bytes.swap(pending);
  } else {
    bytes = std::move(char_carry_);
    bytes += pending;
    pending.clear();
  }
  char_carry_.clear();
  if (!final) {
    size_t keep = utf8::incomplete_tail(bytes);
    if (keep) {
      char_carry_.assign(bytes, bytes.size() - keep, keep);
      bytes.resize(bytes.size() - keep);
    }
  }
  if (bytes.empty()) {
    give_back(pending, bytes);
    return std::nullopt;
  }

  // Valid text (nearly every batch) that fills most of its buffer (a flood)
  // becomes the payload as it is, and the next batch gathers into a new
  // buffer of the same size. A small batch is copied, so that a few echoed
  // bytes do not hold a large buffer, and the buffer gathers the next batch.
  // Invalid bytes are decoded; the escapes are still read from the raw bytes.
  OutputBatch batch;
  const bool valid = utf8::is_valid(bytes);
  const bool hand_over = valid && bytes.size() >= bytes.capacity() / 2;
  const size_t capacity = bytes.capacity();
  std::string kept;  // the batch's buffer when it is not handed over
  if (hand_over) {
    batch.data = std::move(bytes);
  } else {
    batch.data = valid ? bytes : utf8::decode_lossy(bytes);
    kept = std::move(bytes);
  }
  const std::string& raw = hand_over ? batch.data : kept;

  // Analyse the unfinished escape sequence of the last batch together with
  // this one, so that a report cut in two is read whole.
  std::string scan;
  std::string_view view;
  if (escape_carry_.empty()) {
    view = raw;
  } else {
    scan = std::move(escape_carry_);
    scan += raw;
    view = scan;
  }
  escape_carry_.clear();
  std::string_view analysed = view;
  if (!final) {
    if (auto at = unfinished_escape_at(view); at && view.size() - *at <= kMaxEscapeCarry) {
      escape_carry_.assign(view.substr(*at));
      analysed = view.substr(0, *at);
    }
  }
  // A report that begins in the carried part is read with the next batch.
  size_t report_at = view.find(kOsc7Prefix);
  if (report_at != std::string_view::npos && report_at < analysed.size())
    batch.cwd = parse_osc7_cwd(view);
  // A report cut by the batch's end is in the carried part, read next time.
  if (analysed.find("\x1b]") != std::string_view::npos) batch.reports = program_reports(analysed);
  // Most batches are analysed whole: their text is already decoded.
  if (scan.empty() && analysed.size() == raw.size())
    batch.stripped = strip_escape_sequences(*escapes_, batch.data);
  else
    batch.stripped = strip_escape_sequences(*escapes_, utf8::decode_lossy(analysed));

  if (hand_over)
    pending.reserve(capacity);
  else
    give_back(pending, kept);
  return batch;
}

void OutputProcessor::give_back(std::string& pending, std::string& buffer) {
  if (!pending.empty() || pending.capacity() >= buffer.capacity()) return;
  buffer.clear();
  pending.swap(buffer);
}

}  // namespace zorvik
