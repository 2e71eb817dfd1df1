/*
 * Re-spaces one already validated JSON text in a single pass. It copies tokens unchanged and adds
 * only line feeds and indentation, so nothing is parsed into values. Depth counts the open
 * non-empty containers, and each new line is indented by depth times indent spaces.
 */
#include "support/json_indent.h"

namespace kv {

std::string indent_json_text(std::string_view valid_json, int indent) {
  std::string out;
  out.reserve(valid_json.size() + valid_json.size() / 4);
  std::size_t depth = 0;
  const auto new_line = [&] {
    out.push_back('\n');
    out.append(depth * static_cast<std::size_t>(indent), ' ');
  };
  for (std::size_t i = 0; i < valid_json.size(); ++i) {
    const char c = valid_json[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        break;
      case '"': {
        const std::size_t start = i++;
        while (valid_json[i] != '"') i += valid_json[i] == '\\' ? 2 : 1;
        out.append(valid_json.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[': {
        out.push_back(c);
        const auto next = valid_json.find_first_not_of(" \t\r\n", i + 1);
        if (valid_json[next] == '}' || valid_json[next] == ']') {
          out.push_back(valid_json[next]);
          i = next;
        } else {
          ++depth;
          new_line();
        }
        break;
      }
      case '}':
      case ']':
        --depth;
        new_line();
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        new_line();
        break;
      case ':':
        out.append(": ");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace kv
