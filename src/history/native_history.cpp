#include "history/native_history.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include "common/fs_util.hpp"
#include "common/json_shape.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace zorvik {

Json to_json(const SavedSession& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["tool"] = s.tool;
  j["cwd"] = s.cwd;
  j["session_token"] = s.session_token ? Json(*s.session_token) : Json(nullptr);
  j["saved_at"] = s.saved_at;
  j["file_path"] = s.file_path ? Json(*s.file_path) : Json(nullptr);
  j["turn_count"] = s.turn_count ? Json(*s.turn_count) : Json(nullptr);
  return j;
}

namespace {

std::optional<std::string> canonical_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

bool inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

std::string last_component(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text after the last dot of a name; none for ".name" or no dot.
std::string extension_of_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string stem_of_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// What an entry of a listed folder is, its symbolic links followed, provided
// the link stays inside `root`.
struct EntryInfo {
  bool ok = false;
  bool is_dir = false;
  bool is_regular = false;
  int64_t sec = 0, nsec = 0;  // of the entry itself
};

EntryInfo look_at(int dir_fd, const std::string& name, const std::string& full,
                  const std::string& root) {
  EntryInfo info;
  struct stat own {};
  if (fstatat(dir_fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return info;
  if (own.st_mtim.tv_sec >= 0) {
    info.sec = own.st_mtim.tv_sec;
    info.nsec = own.st_mtim.tv_nsec;
  }
  struct stat target = own;
  if (S_ISLNK(own.st_mode)) {
    auto resolved = canonical_path(full);
    if (!resolved || !inside(*resolved, root)) return info;
    if (stat(resolved->c_str(), &target) != 0) return info;
  }
  info.ok = true;
  info.is_dir = S_ISDIR(target.st_mode);
  info.is_regular = S_ISREG(target.st_mode);
  return info;
}

// Calls `fn(name, full path, info)` for every entry of `dir` but "." and "..".
template <class F>
void list_dir(const std::string& dir, const std::string& root, F&& fn) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, closedir);
  // readdir is safe here: this stream belongs to this call alone.
  while (dirent* e = readdir(d)) {  // NOLINT(concurrency-mt-unsafe)
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = dir;
    full += '/';
    full += name;
    EntryInfo info = look_at(dirfd(d), name, full, root);
    if (info.ok) fn(name, full, info);
  }
}

std::string saved_at_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return {};
  int64_t ms = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return std::to_string(ms);
}

uint32_t turns_of(uint64_t counted) {
  if (counted == 0) return 0;
  return uint32_t(std::min<uint64_t>((counted + 1) / 2, UINT32_MAX));
}

// The messages of a conversation that are turns: what the person wrote, and
// the agent's answers. An answer the agent saves as several records (one per
// block of one reply, or a reply between tool calls) is one answer.
class TurnCounter {
 public:
  void person() {
    ++messages_;
    answering_ = false;
  }
  void agent() {
    if (!answering_) ++messages_;
    answering_ = true;
  }
  uint32_t turns() const { return turns_of(messages_); }

 private:
  uint64_t messages_ = 0;
  bool answering_ = false;
};

const std::string* text_member(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::string text_or_empty(const Json& j, const char* key) {
  const std::string* s = text_member(j, key);
  return s ? *s : std::string();
}

// The file's bytes, when it is a regular file of acceptable size. A
// conversation too large to read is left out of the list, so the log says
// which one and why: otherwise it would vanish without a word.
std::optional<std::string> read_conversation(const std::string& path) {
  FileRead read = read_regular_file(path, kMaxHistoryFileBytes);
  if (!read.text && read.err == 0 && read.error.rfind("File too large", 0) == 0)
    log_line("[history]", "skipped " + path + ": " + read.error);
  return std::move(read.text);
}

// Calls `fn(json)` for every line of the text that parses, with what `shape`
// keeps of it, stopping at the first line that is not valid UTF-8. Only the
// kept fields are built: a line of any size costs about its own bytes.
template <class F>
void for_each_json_line(const std::string& text, const JsonShape& shape, F&& fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view line(text.data() + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8::is_valid(line)) return;
    if (!line.empty()) {
      Json j;
      std::string err;
      if (parse_json_shaped(line, shape, j, err)) fn(j);
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
}

using Types = std::vector<const char*>;

// Whether an element of a user message's content array gives the title: an
// object of an accepted type (any type when `types` is empty) whose text is
// not injected.
bool title_item(const Json& item, const Types& types) {
  if (!item.is_object()) return false;
  if (!types.empty()) {
    const std::string* type = text_member(item, "type");
    if (!type) return false;
    bool accepted = false;
    for (const char* t : types) accepted = accepted || *type == t;
    if (!accepted) return false;
  }
  const std::string* text = text_member(item, "text");
  return text && !has_injected_prefix(*text);
}

// The title a user message's content array gives: its first title item.
std::optional<std::string> title_from_items(const Json& content, const Types& types) {
  if (!content.is_array()) return std::nullopt;
  for (const Json& item : content)
    if (title_item(item, types))
      return preview_40_chars(item["text"].get_ref<const std::string&>());
  return std::nullopt;
}

// What the person wrote in a user message, as its title: a text content, or
// the first accepted text item of a content array, that is not context the
// agent put there. Nothing when the message holds only such context (or
// only tool results): then it is no turn of the person.
std::optional<std::string> person_said(const Json& message, const Types& types) {
  if (!message.is_object()) return std::nullopt;
  auto content = message.find("content");
  if (content == message.end()) return std::nullopt;
  if (content->is_string()) {
    const auto& s = content->get_ref<const std::string&>();
    if (has_injected_prefix(s)) return std::nullopt;
    return preview_40_chars(s);
  }
  return title_from_items(*content, types);
}

// Shapes of what the readers take from a file; nothing else is built.
using ShapePtr = std::shared_ptr<const JsonShape>;

ShapePtr leaf() {
  static const ShapePtr kLeaf = std::make_shared<JsonShape>();
  return kLeaf;
}

ShapePtr object_of(std::initializer_list<std::pair<const char*, ShapePtr>> members) {
  auto shape = std::make_shared<JsonShape>();
  for (const auto& [name, member] : members) shape->members.emplace_back(name, member);
  return shape;
}

// A message's content: text as it is, or of an array only its first title
// item (the title is all the readers take from it).
ShapePtr content_of(Types types) {
  auto shape = std::make_shared<JsonShape>();
  shape->element = object_of({{"type", leaf()}, {"text", leaf()}});
  shape->keep = [types = std::move(types)](const Json& item) { return title_item(item, types); };
  shape->max_kept = 1;
  return shape;
}

SavedSession file_row(const std::string& tool, const std::string& conv_id,
                      const std::string& path) {
  SavedSession row;
  row.id = tool + "_native_" + conv_id;
  row.tool = tool;
  row.session_token = conv_id;
  row.saved_at = saved_at_of(path);
  row.file_path = utf8::decode_lossy(path);
  return row;
}

std::optional<SavedSession> read_claude(const std::string& path) {
  std::string name = last_component(path);
  std::string conv_id = utf8::decode_lossy(stem_of_name(name));
  if (conv_id.empty()) return std::nullopt;
  auto text = read_conversation(path);
  if (!text) return std::nullopt;

  static const ShapePtr kLine = [] {
    ShapePtr content = content_of({"text", "input_text"});
    return object_of(
        {{"sessionId", leaf()},
         {"cwd", leaf()},
         {"type", leaf()},
         {"isMeta", leaf()},
         {"message", object_of({{"role", leaf()}, {"content", content}})},
         {"payload", object_of({{"type", leaf()}, {"role", leaf()}, {"content", content}})}});
  }();
  std::optional<std::string> title, cwd;
  TurnCounter turns;
  for_each_json_line(*text, *kLine, [&](const Json& line) {
    if (const std::string* sid = text_member(line, "sessionId"); sid && !sid->empty())
      conv_id = *sid;
    if (const std::string* c = text_member(line, "cwd"); c && !c->empty() && !cwd) cwd = *c;
    const Json* message = nullptr;
    if (auto it = line.find("message"); it != line.end() && it->is_object()) {
      // Claude Code also keeps what it sent the model (the first prompt again
      // under a reminder, the system text) and notes of its own in records
      // with a `message`: only the records of a user or assistant turn are
      // the conversation.
      const std::string* type = text_member(line, "type");
      if (type && *type != "user" && *type != "assistant") return;
      if (auto meta = line.find("isMeta"); meta != line.end() && *meta == true) return;
      message = &*it;
    } else if (auto p = line.find("payload"); p != line.end() && p->is_object()) {
      const std::string* type = text_member(*p, "type");
      if (type && *type == "message") message = &*p;
    }
    if (!message) return;
    std::string role = text_or_empty(*message, "role");
    if (role == "user") {
      auto said = person_said(*message, {"text", "input_text"});
      if (!said) return;
      turns.person();
      if (!title) title = std::move(said);
    } else if (role == "assistant") {
      turns.agent();
    }
  });

  if (!cwd) {
    // A project folder named after its path, "--" standing for a separator.
    std::string parent = path.substr(0, path.rfind('/'));
    std::string folder = utf8::decode_lossy(last_component(parent));
    if (folder.find("--") != std::string::npos) {
      std::vector<std::string> pieces;
      size_t pos = 0;
      while (true) {
        size_t at = folder.find("--", pos);
        pieces.push_back(
            folder.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
        if (at == std::string::npos) break;
        pos = at + 2;
      }
      std::string joined = "/" + pieces[0];
      for (size_t i = 1; i < pieces.size(); ++i) joined += "/" + pieces[i];
      cwd = joined;
    }
  }

  SavedSession row = file_row("claude", conv_id, path);
  row.name = title ? *title : "Claude Session";
  row.cwd = cwd.value_or("");
  row.turn_count = turns.turns();
  return row;
}

std::optional<SavedSession> read_codex(const std::string& path) {
  std::string conv_id = utf8::decode_lossy(stem_of_name(last_component(path)));
  if (conv_id.empty()) return std::nullopt;
  auto text = read_conversation(path);
  if (!text) return std::nullopt;

  static const ShapePtr kLine =
      object_of({{"type", leaf()},
                 {"payload", object_of({{"id", leaf()},
                                        {"cwd", leaf()},
                                        {"type", leaf()},
                                        {"role", leaf()},
                                        {"content", content_of({"input_text", "text"})}})}});
  std::optional<std::string> title;
  std::string cwd;
  TurnCounter turns;
  for_each_json_line(*text, *kLine, [&](const Json& line) {
    if (!line.is_object()) return;
    auto p = line.find("payload");
    if (p == line.end()) return;
    const Json& payload = *p;
    std::string type = text_or_empty(line, "type");
    if (type == "session_meta") {
      if (const std::string* id = text_member(payload, "id"); id && !id->empty()) conv_id = *id;
      if (const std::string* c = text_member(payload, "cwd"); c && !c->empty()) cwd = *c;
      return;
    }
    const std::string* ptype = text_member(payload, "type");
    bool message =
        (type == "response_item" && ptype && *ptype == "message") || type == "user_message";
    if (!message) return;
    std::string role = text_or_empty(payload, "role");
    if (role == "user") {
      // Codex opens a conversation with a user message of its own (the
      // environment, the project's AGENTS.md): not the person's turn.
      auto said = person_said(payload, {"input_text", "text"});
      if (!said) return;
      turns.person();
      if (!title) title = std::move(said);
    } else if (role == "assistant") {
      turns.agent();
    }
  });

  SavedSession row = file_row("codex", conv_id, path);
  row.name = title ? *title : "Codex Session";
  row.cwd = cwd;
  row.turn_count = turns.turns();
  return row;
}

using ProjectMap = std::map<std::string, std::string>;  // short name -> folder

ProjectMap gemini_project_map(const std::string& home) {
  ProjectMap map;
  auto read = read_regular_file(home + "/.gemini/projects.json", kMaxHistoryFileBytes);
  if (!read.text) return map;
  Json j;
  std::string err;
  if (!parse_json_strict(*read.text, j, err) || !j.is_object()) return map;
  auto projects = j.find("projects");
  if (projects == j.end() || !projects->is_object()) return map;
  for (auto it = projects->begin(); it != projects->end(); ++it)
    if (it->is_string()) map[it->get<std::string>()] = it.key();
  return map;
}

std::optional<SavedSession> read_gemini(const std::string& path, const ProjectMap& projects) {
  std::string conv_id = utf8::decode_lossy(stem_of_name(last_component(path)));
  if (conv_id.empty()) return std::nullopt;
  auto text = read_conversation(path);
  if (!text) return std::nullopt;

  // The project folder two levels above the file: <tmp>/<project>/chats/<file>.
  std::string cwd;
  auto s1 = path.rfind('/');
  if (s1 != std::string::npos && s1 > 0) {
    auto s2 = path.rfind('/', s1 - 1);
    if (s2 != std::string::npos && s2 > 0) {
      auto s3 = path.rfind('/', s2 - 1);
      std::string name = path.substr(s3 == std::string::npos ? 0 : s3 + 1,
                                     s2 - (s3 == std::string::npos ? 0 : s3 + 1));
      if (!name.empty() && utf8::is_valid(name)) {
        auto found = projects.find(name);
        cwd = found == projects.end() ? name : found->second;
      }
    }
  }

  // The file is a log of records replayed in order, as the CLI itself reads
  // it to resume: a metadata record naming the session, message records (a
  // message written again under the same id replaces the earlier one in its
  // place: the CLI adds tokens and tool calls to a message it already
  // wrote), "$set" records that change the metadata or replace the whole
  // message list, "$rewindTo" records that drop a message and everything
  // after it (all of them when the id is unknown), and "$patch" records that
  // change the content of earlier messages, remove some, or move the ones
  // they list, in that order, after all others. Files of older versions
  // hold one message per line without ids, which the same replay reads.
  static const ShapePtr kLine = [] {
    ShapePtr content = content_of({});
    ShapePtr message = object_of({{"id", leaf()}, {"type", leaf()}, {"content", content}});
    auto list = std::make_shared<JsonShape>();
    list->element = message;
    auto updates = std::make_shared<JsonShape>();
    updates->element = object_of({{"id", leaf()}, {"content", content}});
    auto ids = std::make_shared<JsonShape>();
    ids->element = leaf();
    return object_of({{"sessionId", leaf()},
                      {"id", leaf()},
                      {"type", leaf()},
                      {"content", content},
                      {"$set", object_of({{"sessionId", leaf()}, {"messages", list}})},
                      {"$rewindTo", leaf()},
                      {"$patch", object_of({{"id", leaf()},
                                            {"content", content},
                                            {"updates", updates},
                                            {"removeIds", ids},
                                            {"orderIds", ids}})}});
  }();
  struct Message {
    std::optional<std::string> id;
    std::string type;
    // What the person wrote (its title), for a user message that is theirs.
    std::optional<std::string> said;
  };
  auto said_in = [](const std::string& type, const Json& m) -> std::optional<std::string> {
    if (type != "user") return std::nullopt;
    return person_said(m, {});
  };
  auto message_of = [&](const Json& m) {
    Message out;
    if (const std::string* id = text_member(m, "id")) out.id = *id;
    out.type = text_or_empty(m, "type");
    out.said = said_in(out.type, m);
    return out;
  };
  // The position of the message with this id, searched from the end, where
  // the messages the CLI writes again are.
  std::vector<Message> messages;
  auto find = [&](const std::string& id) -> std::optional<size_t> {
    for (size_t i = messages.size(); i-- > 0;)
      if (messages[i].id == id) return i;
    return std::nullopt;
  };
  auto patch_one = [&](const Json& update) {
    const std::string* id = text_member(update, "id");
    if (!id || !update.contains("content")) return;
    if (auto at = find(*id)) messages[*at].said = said_in(messages[*at].type, update);
  };
  auto apply_patch = [&](const Json& patch) {
    patch_one(patch);
    if (auto list = patch.find("updates"); list != patch.end() && list->is_array())
      for (const Json& u : *list) patch_one(u);
    if (auto list = patch.find("removeIds"); list != patch.end() && list->is_array())
      for (const Json& r : *list)
        if (r.is_string())
          if (auto at = find(r.get_ref<const std::string&>()))
            messages.erase(messages.begin() + std::ptrdiff_t(*at));
    if (auto list = patch.find("orderIds"); list != patch.end() && list->is_array()) {
      std::vector<Message> ordered;
      for (const Json& o : *list) {
        if (!o.is_string()) continue;
        if (auto at = find(o.get_ref<const std::string&>())) {
          ordered.push_back(std::move(messages[*at]));
          messages.erase(messages.begin() + std::ptrdiff_t(*at));
        }
      }
      for (Message& m : ordered) messages.push_back(std::move(m));
    }
  };
  for_each_json_line(*text, *kLine, [&](const Json& line) {
    if (const std::string* sid = text_member(line, "sessionId"); sid && !sid->empty())
      conv_id = *sid;
    if (const std::string* to = text_member(line, "$rewindTo")) {
      messages.resize(find(*to).value_or(0));
      return;
    }
    if (auto patch = line.find("$patch"); patch != line.end()) {
      if (patch->is_object()) apply_patch(*patch);
      return;
    }
    if (auto set = line.find("$set"); set != line.end() && set->is_object()) {
      if (const std::string* sid = text_member(*set, "sessionId"); sid && !sid->empty())
        conv_id = *sid;
      if (auto list = set->find("messages"); list != set->end() && list->is_array()) {
        messages.clear();
        for (const Json& m : *list)
          if (text_member(m, "id")) messages.push_back(message_of(m));
      }
      return;
    }
    if (!text_member(line, "type")) return;
    Message m = message_of(line);
    std::optional<size_t> at = m.id ? find(*m.id) : std::nullopt;
    if (at)
      messages[*at] = std::move(m);
    else
      messages.push_back(std::move(m));
  });

  // The context the CLI sets up as the first user message is no turn.
  std::optional<std::string> title;
  TurnCounter turns;
  for (const Message& m : messages) {
    if (m.type == "user" && m.said) {
      turns.person();
      if (!title) title = m.said;
    } else if (m.type == "gemini") {
      turns.agent();
    }
  }

  SavedSession row = file_row("gemini", conv_id, path);
  row.name = title ? *title : "Gemini Session";
  row.cwd = cwd;
  row.turn_count = turns.turns();
  return row;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::optional<SavedSession> read_hermes(const std::string& path) {
  auto text = read_conversation(path);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;

  // The messages are taken one by one as the parse reaches them; only the
  // session id stays of the document.
  std::optional<std::string> title;
  uint64_t counted = 0;
  auto message_list = std::make_shared<JsonShape>();
  message_list->element = object_of({{"role", leaf()}, {"content", leaf()}});
  message_list->each = [&](const Json& m) {
    std::string role = text_or_empty(m, "role");
    if (role == "user") {
      ++counted;
      const std::string* content = text_member(m, "content");
      if (title || !content) return;
      std::string_view trimmed = utf8::trim(*content);
      if (!trimmed.empty() && !starts_with(trimmed, "[Note:") && !starts_with(trimmed, "[CONTEXT"))
        title = preview_40_chars(trimmed);
    } else if (role == "assistant") {
      ++counted;
    }
  };
  JsonShape shape;
  shape.members = {{"session_id", leaf()}, {"messages", message_list}};
  Json doc;
  std::string err;
  if (!parse_json_shaped(*text, shape, doc, err)) return std::nullopt;

  std::string conv_id;
  if (const std::string* sid = text_member(doc, "session_id")) {
    conv_id = *sid;
  } else {
    std::string stem = stem_of_name(last_component(path));
    conv_id = utf8::is_valid(stem) ? stem : "unknown";
  }

  SavedSession row = file_row("hermes", conv_id, path);
  row.name = title ? *title : "Hermes Agent Session";
  row.turn_count = turns_of(counted);
  return row;
}

// OpenCode's database; false when it could not be opened or queried, so
// that the file store is not consulted in its place.
struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

std::optional<std::string> column_text(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* p = sqlite3_column_text(stmt, col);
  if (!p) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(stmt, col)));
}

void opencode_db_rows(const std::string& db_path, std::vector<SavedSession>& rows) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, SqliteCloser> db(raw);
  if (rc != SQLITE_OK) return;
  sqlite3_busy_timeout(db.get(), kOpenCodeBusyTimeoutMs);
  static const char* const kQuery =
      "SELECT s.id, s.title, s.directory, s.time_updated, COUNT(m.id) AS msg_count "
      "FROM session s LEFT JOIN message m ON m.session_id = s.id "
      "WHERE s.time_archived IS NULL "
      "GROUP BY s.id ORDER BY s.time_updated DESC LIMIT 30";
  sqlite3_stmt* raw_stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), kQuery, -1, &raw_stmt, nullptr) != SQLITE_OK) return;
  std::unique_ptr<sqlite3_stmt, StmtCloser> stmt(raw_stmt);
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    auto id = column_text(stmt.get(), 0);
    if (!id) continue;
    SavedSession row;
    row.id = "opencode_native_" + utf8::decode_lossy(*id);
    row.session_token = utf8::decode_lossy(*id);
    auto title = column_text(stmt.get(), 1);
    row.name = title && !title->empty() ? utf8::decode_lossy(*title) : "OpenCode Session";
    row.tool = "opencode";
    auto dir = column_text(stmt.get(), 2);
    row.cwd = dir ? utf8::decode_lossy(*dir) : "";
    int64_t updated = sqlite3_column_type(stmt.get(), 3) == SQLITE_INTEGER
                          ? sqlite3_column_int64(stmt.get(), 3)
                          : 0;
    row.saved_at = std::to_string(updated);
    int64_t messages = sqlite3_column_int64(stmt.get(), 4);
    row.turn_count = uint32_t(std::clamp<int64_t>(messages / 2, 1, UINT32_MAX));
    rows.push_back(std::move(row));
  }
}

// A session id names a folder under storage/message only as one plain component.
bool plain_component(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\0') == std::string::npos;
}

void opencode_file_rows(const std::string& base, const std::string& base_root,
                        std::vector<SavedSession>& rows) {
  const std::string sessions = base + "/storage/session";
  list_dir(
      sessions, base_root, [&](const std::string&, const std::string& dir, const EntryInfo& info) {
        if (!info.is_dir) return;
        list_dir(dir, base_root,
                 [&](const std::string& name, const std::string& file, const EntryInfo& finfo) {
                   if (!finfo.is_regular || !starts_with(name, "ses_") || name.size() < 9 ||
                       name.compare(name.size() - 5, 5, ".json") != 0)
                     return;
                   auto text = read_conversation(file);
                   if (!text) return;
                   static const ShapePtr kSession =
                       object_of({{"id", leaf()},
                                  {"title", leaf()},
                                  {"directory", leaf()},
                                  {"time", object_of({{"updated", leaf()}})}});
                   Json doc;
                   std::string err;
                   if (!parse_json_shaped(*text, *kSession, doc, err)) return;
                   const std::string* id = text_member(doc, "id");
                   if (!id) return;
                   SavedSession row;
                   row.id = "opencode_native_" + *id;
                   row.session_token = *id;
                   const std::string* title = text_member(doc, "title");
                   row.name = title && !title->empty() ? *title : "OpenCode Session";
                   row.tool = "opencode";
                   row.cwd = text_or_empty(doc, "directory");
                   if (auto t = doc.find("time"); t != doc.end() && t->is_object()) {
                     auto u = t->find("updated");
                     if (u != t->end() && u->is_number_unsigned())
                       row.saved_at = std::to_string(u->get<uint64_t>());
                     else if (u != t->end() && u->is_number_integer() && u->get<int64_t>() >= 0)
                       row.saved_at = std::to_string(u->get<int64_t>());
                   }
                   row.file_path = utf8::decode_lossy(file);
                   uint64_t count = 0;
                   bool listed = false;
                   if (plain_component(*id)) {
                     const std::string messages = base + "/storage/message/" + *id;
                     struct stat st {};
                     if (stat(messages.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                       listed = true;
                       list_dir(messages, base_root,
                                [&](const std::string&, const std::string&, const EntryInfo& m) {
                                  if (m.is_regular) ++count;
                                });
                     }
                   }
                   row.turn_count =
                       listed ? uint32_t(std::clamp<uint64_t>(count / 2, 1, UINT32_MAX)) : 1;
                   rows.push_back(std::move(row));
                 });
      });
}

void opencode_rows(const std::string& home, std::vector<SavedSession>& rows) {
  const std::string base = home + "/.local/share/opencode";
  auto base_root = canonical_path(base);
  if (!base_root) return;
  const std::string db = base + "/opencode.db";
  struct stat st {};
  if (stat(db.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    auto resolved = canonical_path(db);
    if (resolved && inside(*resolved, *base_root)) opencode_db_rows(*resolved, rows);
    return;
  }
  opencode_file_rows(base, *base_root, rows);
}

// The time of a row in milliseconds; values below 1e11 are taken as seconds,
// as the page reads them. Nothing for an empty or unreadable text.
std::optional<int64_t> row_time(const std::string& saved_at) {
  if (saved_at.empty()) return std::nullopt;
  size_t i = saved_at[0] == '-' ? 1 : 0;
  if (i == saved_at.size() || saved_at.size() - i > 18) return std::nullopt;
  int64_t v = 0;
  for (; i < saved_at.size(); ++i) {
    if (saved_at[i] < '0' || saved_at[i] > '9') return std::nullopt;
    v = v * 10 + (saved_at[i] - '0');
  }
  if (saved_at[0] == '-') v = -v;
  if (v < 100000000000LL && v > -100000000000LL) v *= 1000;
  return v;
}

}  // namespace

void jsonl_walk(const std::string& dir, int depth, const std::string& tool, const std::string& root,
                std::vector<HistoryCandidate>& out) {
  if (depth <= 0) return;
  list_dir(dir, root, [&](const std::string& name, const std::string& full, const EntryInfo& info) {
    if (info.is_regular) {
      if (extension_of_name(name) == "jsonl") out.push_back({full, info.sec, info.nsec, tool});
    } else if (info.is_dir) {
      jsonl_walk(full, depth - 1, tool, root, out);
    }
  });
}

bool has_injected_prefix(std::string_view text) {
  static const std::string_view kPrefixes[] = {
      "<environment_context>", "<ide_opened_file>", "<ide_closed_file>", "<ide_selection>",
      "<system-reminder>",     "<command-message>", "<command-name>",    "# AGENTS.md",
      "# GEMINI.md",           "<session_context>"};
  std::string_view trimmed = utf8::trim(text);
  for (auto p : kPrefixes)
    if (starts_with(trimmed, p)) return true;
  return false;
}

std::string preview_40_chars(std::string_view text) {
  std::string out;
  size_t chars = 0, i = 0;
  while (i < text.size() && chars < 40) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    len = std::min(len, text.size() - i);
    if (text[i] == '\n')
      out += ' ';
    else
      out.append(text.substr(i, len));
    i += len;
    ++chars;
  }
  if (i < text.size()) out += "...";
  return out;
}

void sort_rows_newest_first(std::vector<SavedSession>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const SavedSession& a, const SavedSession& b) {
    auto ta = row_time(a.saved_at), tb = row_time(b.saved_at);
    if (!tb) return bool(ta);
    if (!ta) return false;
    return *ta > *tb;
  });
}

std::vector<SavedSession> native_history_scan() {
  std::vector<SavedSession> rows;
  const std::string home = home_dir();
  if (home.empty()) return rows;

  std::vector<HistoryCandidate> candidates;
  if (auto root = canonical_path(home + "/.claude/projects"))
    jsonl_walk(home + "/.claude/projects", 2, "claude", *root, candidates);
  if (auto root = canonical_path(home + "/.hermes/sessions")) {
    list_dir(home + "/.hermes/sessions", *root,
             [&](const std::string& name, const std::string& full, const EntryInfo& info) {
               if (info.is_regular && starts_with(name, "session_") && name.size() >= 13 &&
                   name.compare(name.size() - 5, 5, ".json") == 0)
                 candidates.push_back({full, info.sec, info.nsec, "hermes"});
             });
  }
  if (auto root = canonical_path(home + "/.codex/sessions"))
    jsonl_walk(home + "/.codex/sessions", 4, "codex", *root, candidates);
  if (auto root = canonical_path(home + "/.gemini/tmp"))
    jsonl_walk(home + "/.gemini/tmp", 3, "gemini", *root, candidates);

  // Only the newest files are opened, however large the stores are.
  auto newer = [](const HistoryCandidate& a, const HistoryCandidate& b) {
    if (a.mtime_sec != b.mtime_sec) return a.mtime_sec > b.mtime_sec;
    return a.mtime_nsec > b.mtime_nsec;
  };
  if (candidates.size() > kHistoryFilesRead) {
    std::stable_sort(candidates.begin(), candidates.end(), newer);
    candidates.resize(kHistoryFilesRead);
  } else {
    std::stable_sort(candidates.begin(), candidates.end(), newer);
  }

  ProjectMap projects;
  if (std::any_of(candidates.begin(), candidates.end(),
                  [](const HistoryCandidate& c) { return c.tool == "gemini"; }))
    projects = gemini_project_map(home);

  for (const auto& c : candidates) {
    std::optional<SavedSession> row;
    if (c.tool == "claude")
      row = read_claude(c.path);
    else if (c.tool == "codex")
      row = read_codex(c.path);
    else if (c.tool == "gemini")
      row = read_gemini(c.path, projects);
    else if (c.tool == "hermes")
      row = read_hermes(c.path);
    if (row) rows.push_back(std::move(*row));
  }

  opencode_rows(home, rows);

  sort_rows_newest_first(rows);
  if (rows.size() > kHistoryRowsReturned) rows.resize(kHistoryRowsReturned);
  return rows;
}

}  // namespace zorvik
