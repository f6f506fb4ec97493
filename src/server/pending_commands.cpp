// The commands whose owners are not built yet, in the order they will land.
// When a module lands it declares its rows itself and they leave this list.
#include "server/program.hpp"

namespace zorvik {

void register_pending_commands(CommandRegistry& r) {
  constexpr auto T = ArgType::Text;
  constexpr auto U = ArgType::U16;
  constexpr auto B = ArgType::Bytes;
  constexpr auto M = Runs::MainThread;
  constexpr auto K = Runs::Task;
  const CommandRow rows[] = {
      CommandRow::pending("check_network_port", {{"host", T}, {"port", U}}, K),
      CommandRow::pending("save_clipboard_image", {{"dataBase64", T}, {"extension", T}}, M),
      CommandRow::pending("list_jsdos_bundles", {}, M),
      CommandRow::pending("read_jsdos_bundle", {{"path", T}}, M),
      CommandRow::pending("save_jsdos_bundle", {{"name", T}, {"data", B}}, M),
      CommandRow::pending("save_password", {{"host", T}, {"username", T}, {"password", T}}, M),
      CommandRow::pending("load_password", {{"host", T}, {"username", T}}, M),
      CommandRow::pending("delete_password", {{"host", T}, {"username", T}}, M),
  };
  for (const auto& row : rows) r.add(row);
}

}  // namespace zorvik
