#include "platform/linux/windows_time_picture.h"

#include <optional>
#include <vector>

namespace tarvelix::platform {
namespace {

struct Piece {
  enum class Kind { literal, code, dropped };
  Kind kind;
  std::u32string text;
};

// Codes by padding: the one-letter form and the two-letter (or longer) one.
struct Code {
  char32_t conversion;
  std::u32string_view bare;
  std::u32string_view padded;
  bool padded_by_default;
};

constexpr Code kCodes[] = {
    {U'd', U"d", U"dd", true},      {U'e', U"d", U"dd", false},     {U'a', U"ddd", U"ddd", true},
    {U'A', U"dddd", U"dddd", true}, {U'm', U"M", U"MM", true},      {U'b', U"MMM", U"MMM", true},
    {U'h', U"MMM", U"MMM", true},   {U'B', U"MMMM", U"MMMM", true}, {U'y', U"y", U"yy", true},
    {U'Y', U"yyyy", U"yyyy", true}, {U'H', U"H", U"HH", true},      {U'k', U"H", U"HH", false},
    {U'I', U"h", U"hh", true},      {U'l', U"h", U"hh", false},     {U'M', U"m", U"mm", true},
    {U'S', U"s", U"ss", true},      {U'p', U"tt", U"tt", true},     {U'P', U"tt", U"tt", true},
};

struct Composite {
  char32_t conversion;
  std::u32string_view format;
};

constexpr Composite kComposites[] = {{U'D', U"%m/%d/%y"}, {U'F', U"%Y-%m-%d"}, {U'T', U"%H:%M:%S"}, {U'R', U"%H:%M"}};

constexpr std::u32string_view kDefaultTwelveHour = U"%I:%M:%S %p";
// %r may name a format that names %r again.
constexpr int kMaxNesting = 4;

bool is_bare(char32_t c) { return c == U' ' || c == U'/' || c == U'.' || c == U',' || c == U'-' || c == U':'; }

bool is_flag(char32_t c) { return c == U'-' || c == U'_' || c == U'0' || c == U'^' || c == U'#'; }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

class Reader {
 public:
  explicit Reader(std::u32string_view twelve_hour)
      : twelve_hour_(twelve_hour.empty() ? kDefaultTwelveHour : twelve_hour) {}

  void read(std::u32string_view format, int nesting) {
    for (std::size_t i = 0; i < format.size(); ++i) {
      if (format[i] != U'%' || i + 1 == format.size()) {
        literal(format.substr(i, 1));
        continue;
      }
      ++i;
      std::optional<bool> padding;
      for (; i < format.size() && is_flag(format[i]); ++i) padding = format[i] == U'0';
      while (i < format.size() && is_digit(format[i])) ++i;
      if (i < format.size() && (format[i] == U'E' || format[i] == U'O')) ++i;
      if (i == format.size()) return;
      conversion(format[i], padding, nesting);
    }
  }

  std::vector<Piece> pieces;

 private:
  void literal(std::u32string_view text) {
    if (!pieces.empty() && pieces.back().kind == Piece::Kind::literal) {
      pieces.back().text += text;
    } else {
      pieces.push_back({Piece::Kind::literal, std::u32string(text)});
    }
  }

  void conversion(char32_t c, std::optional<bool> padding, int nesting) {
    for (const auto& code : kCodes) {
      if (code.conversion == c) {
        pieces.push_back(
            {Piece::Kind::code, std::u32string(padding.value_or(code.padded_by_default) ? code.padded : code.bare)});
        return;
      }
    }
    for (const auto& composite : kComposites) {
      if (composite.conversion == c) return read(composite.format, nesting);
    }
    if (c == U'r' && nesting < kMaxNesting) return read(twelve_hour_, nesting + 1);
    if (c == U'%') return literal(U"%");
    if (c == U'n') return literal(U"\n");
    if (c == U't') return literal(U"\t");
    pieces.push_back({Piece::Kind::dropped, {}});
  }

  std::u32string_view twelve_hour_;
};

// A left-out conversion takes the blanks before it, else those after it.
void drop_joining_blanks(std::vector<Piece>& pieces) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].kind != Piece::Kind::dropped) continue;
    if (i > 0 && pieces[i - 1].kind == Piece::Kind::literal && pieces[i - 1].text.ends_with(U' ')) {
      auto& text = pieces[i - 1].text;
      text.erase(text.find_last_not_of(U' ') + 1);
    } else if (i + 1 < pieces.size() && pieces[i + 1].kind == Piece::Kind::literal) {
      auto& text = pieces[i + 1].text;
      text.erase(0, text.find_first_not_of(U' '));
    }
  }
}

// Runs of other characters than the separators go in quotes.
void write_literal(std::u32string& out, std::u32string_view text) {
  bool quoted = false;
  for (const char32_t c : text) {
    if (is_bare(c) == quoted) {
      out += U'\'';
      quoted = !quoted;
    }
    out += c;
    if (c == U'\'') out += U'\'';
  }
  if (quoted) out += U'\'';
}

}  // namespace

std::u32string windows_time_picture(std::u32string_view format, std::u32string_view twelve_hour) {
  Reader reader(twelve_hour);
  reader.read(format, 0);
  drop_joining_blanks(reader.pieces);
  std::u32string picture;
  for (const auto& piece : reader.pieces) {
    if (piece.kind == Piece::Kind::code) picture += piece.text;
    if (piece.kind == Piece::Kind::literal) write_literal(picture, piece.text);
  }
  return picture;
}

}  // namespace tarvelix::platform
