// Key paths, typed values and the element functions of the configuration store.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/guard.h"
#include "config/store.h"

namespace cfg {

namespace {

// Splits a key path into its components; a trailing backslash is ignored.
// False for an empty middle component or one that no element can be named.
bool NextComponent(const char*& p, char (&out)[QVCFG_MAX_NAME], bool* done) {
  // "A\B\" gives A, then B with *done set, because only the terminator follows the last backslash.
  // p then stays where it is, so the caller must stop on *done. A leading or doubled backslash
  // gives a length of 0 and fails.
  const char* end = std::strchr(p, '\\');
  const size_t len = end == nullptr ? std::strlen(p) : static_cast<size_t>(end - p);
  // The bound also protects the copy below: kMaxName has to stay under QVCFG_MAX_NAME for the
  // closing NUL to fit in out.
  if (len == 0 || len > kMaxName) return false;
  std::memcpy(out, p, len);
  out[len] = '\0';
  if (end == nullptr || end[1] == '\0') {
    *done = true;
  } else {
    p = end + 1;
  }
  return true;
}

// Only the first child counts. The result is null for an element without children and for one that
// starts with a comment or another element, so code that writes a text must put it first (see
// ValueTextNode). The pointer belongs to the node and is good only until the text is changed or
// removed.
const char* ElementText(const QVTiXmlElement* e) {
  const QVTiXmlNode* first = e->FirstChild();
  if (first == nullptr || first->ToText() == nullptr) return nullptr;
  return first->Value();
}

bool IsCommentText(const char* text) {
  const size_t len = std::strlen(text);
  // A comment may not hold "--" nor end with "-": the text would close it early.
  return len <= kMaxText && std::strstr(text, "--") == nullptr && (len == 0 || text[len - 1] != '-');
}

// An attribute read as TinyXML's QueryIntAttribute reads it (sscanf "%d":
// blanks, a sign, decimal digits, the long value narrowed to int), without
// the cost of a formatted scan on the settings' hot path.
bool ReadInt(const QVTiXmlElement* e, const char* attr, int* value) {
  // *value is written only on success, so callers can preset a default. "12abc" reads as 12, while
  // "abc" leaves end at the start of the text and fails.
  const char* text = e->Attribute(attr);
  if (text == nullptr) return false;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text) return false;
  *value = static_cast<int>(n);
  return true;
}

// The text node that holds an element's value, made when missing: first
// child when it is text, else a new text node before the other children.
QVTiXmlText* ValueTextNode(QVTiXmlElement* e) {
  // Putting the text before the other children keeps it where ElementText looks and leaves a
  // trailing comment last, where qvCFGValueComment looks.
  QVTiXmlNode* first = e->FirstChild();
  if (first != nullptr && first->ToText() != nullptr) return first->ToText();
  QVTiXmlText text("");
  // TinyXML's insert functions store a copy of the node they are given, so the local text may go
  // out of scope; the pointer to hand back is the one to the copy.
  QVTiXmlNode* made = first == nullptr ? e->InsertEndChild(text) : e->InsertBeforeChild(first, text);
  return made == nullptr ? nullptr : made->ToText();
}

// A character that is no hex digit counts as 0, so decoding has no failure case.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Two digits make one byte, high half first: "4F0A" gives 0x4F, 0x0A. The halved length rounds
// down, so an odd last digit is dropped and "4F0" gives just 0x4F.
std::vector<uint8_t> DecodeHex(const char* text) {
  std::vector<uint8_t> bytes(std::strlen(text) / 2);
  for (size_t i = 0; i < bytes.size(); i++)
    bytes[i] = static_cast<uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
  return bytes;
}

// A snapshot of one element. value is filled only for the DWORD type and text only for the STRING
// type; for other types they keep their defaults.
struct Info {
  int type = 0;
  uint32_t value = 0;
  std::string name, text;
};

// A missing or unreadable Type counts as 0. A number comes from the Value attribute, a string from
// the leading text child, and both fall back to 0 or "" when absent.
Info ElementInfo(const QVTiXmlElement* e, bool full_path) {
  Info info;
  if (!ReadInt(e, "Type", &info.type)) info.type = 0;
  if (info.type == QVCFG_TYPE_DWORD) {
    int v = 0;
    if (ReadInt(e, "Value", &v)) info.value = static_cast<uint32_t>(v);
  } else if (info.type == QVCFG_TYPE_STRING) {
    const char* t = ElementText(e);
    info.text = t == nullptr ? "" : t;
  }
  info.name = e->Value();
  if (full_path) {
    // Climbs to the outermost element, putting each parent's name in front. For B inside A inside
    // the root element the name grows from "B" to "A\B", and the walk stops before adding the
    // root, whose name is not part of a key path. An outermost element with a name other than
    // kRootName is kept in the path.
    for (const QVTiXmlNode* p = e->Parent(); p != nullptr && p->ToElement() != nullptr; p = p->Parent()) {
      const bool top = p->Parent() == nullptr || p->Parent()->ToElement() == nullptr;
      if (top && std::strcmp(p->Value(), kRootName) == 0) break;
      info.name = std::string(p->Value()) + "\\" + info.name;
    }
  }
  return info;
}

void Walk(QVTiXmlElement* e, bool recursive) {
  for (QVTiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    const Info info = ElementInfo(c, true);
    if (info.type == QVCFG_TYPE_KEY && recursive) Walk(c, recursive);
  }
}

QVTiXmlElement* Find(QVTiXmlConfig* cfg, const char* path) { return GetKey(cfg->root, path); }

// A value's entry in the object's index: its key element and its element
// (either may be null). Texts longer than any element path are never found
// and never kept: *scratch is filled for them.
ValueIndex::Hit* FindValue(QVTiXmlConfig* cfg, const char* key, const char* name, ValueIndex::Hit* scratch) {
  // A null key and an empty one share one index entry, which is right because GetKey resolves both
  // to the root.
  const std::string_view k = key == nullptr ? std::string_view() : std::string_view(key);
  const std::string_view n = name;
  if (ValueIndex::Hit* hit = cfg->index.Find(k, n)) return hit;
  ValueIndex::Hit made;
  // Misses are recorded as well, with null pointers, so asking again for an absent value costs no
  // tree walk. It also means that adding an element must be followed by ElementsChanged, just like
  // removing or renaming one.
  made.key = Find(cfg, key);
  made.value = made.key == nullptr ? nullptr : made.key->FirstChildElement(name);
  // The extra character leaves room for a trailing backslash, which lookups accept on top of a
  // path of full length.
  if (k.size() <= kMaxKeyPath + 1 && n.size() <= kMaxName) return cfg->index.Insert(k, n, made);
  *scratch = made;
  return scratch;
}

// Counts the components of a key path.
size_t Components(const std::string& path) {
  size_t n = 1;
  for (char c : path) n += c == '\\';
  return n;
}

// Creates a missing key path (see AddKeyString); true when it exists after.
bool CreateKeyPath(QVTiXmlConfig* cfg, const char* key, QVTiXmlElement** out) {
  *out = Find(cfg, key);
  // An empty or null key resolves to the root here, so the creation below deals only with real
  // paths.
  if (*out != nullptr) return true;
  std::string path = key == nullptr ? "" : key;
  if (!path.empty() && path.back() == '\\') path.pop_back();
  // The component count also bounds the recursion through AddKeyString, which goes one level
  // deeper for each component still missing.
  if (path.empty() || path.size() > kMaxKeyPath || Components(path) > static_cast<size_t>(kMaxDepth / 2)) return false;
  const size_t split = path.rfind('\\');
  // A single component goes directly under the root. This is where the recursion ends; calling
  // AddKeyString with an empty parent and no such case would lose the one place that inserts
  // without a parent path.
  if (split == std::string::npos) {
    if (!IsElementName(path.c_str())) return false;
    QVTiXmlElement made(path.c_str());
    made.SetAttribute("Type", QVCFG_TYPE_KEY);
    // Gives the key the same shape as one made through AddKeyString with an empty text: a Type
    // attribute and an empty text child.
    made.InsertEndChild(QVTiXmlText(""));
    if (cfg->root->InsertEndChild(made) == nullptr) return false;
    ElementsChanged(cfg);
    cfg->modified = 1;
  } else {
    const std::string parent = path.substr(0, split), last = path.substr(split + 1);
    if (parent.size() > kMaxSplitPart || last.size() > kMaxSplitPart || !IsElementName(last.c_str())) return false;
    // Creates the parent by recursion: for "A\B\C" with nothing there yet, this adds C under
    // "A\B", which first adds B under "A", which first inserts A under the root. Each level checks
    // its own last name before going deeper, so a component that is no element name fails before
    // any insertion.
    if (AddKeyString(cfg, parent.c_str(), last.c_str(), "", QVCFG_TYPE_KEY, nullptr) != 0) return false;
  }
  *out = Find(cfg, key);
  return *out != nullptr;
}

// Shared body of AddKeyString and AddKeyDword. All arguments are checked before CreateKeyPath
// touches the tree, so a refused name, text or comment creates no keys. It only adds: a value that
// exists already gives -1 and stays as it is, though the key path may have been created by then.
int32_t AddValue(QVTiXmlConfig* cfg, const char* key, const char* name, const char* text, uint32_t type,
                 const char* comment, bool dword, uint32_t value) {
  const bool named = name != nullptr && *name != '\0';
  if (named && !IsElementName(name)) return -1;
  if (text != nullptr && std::strlen(text) > kMaxText) return -1;
  if (comment != nullptr && !IsCommentText(comment)) return -1;
  QVTiXmlElement* parent = nullptr;
  if (!CreateKeyPath(cfg, key, &parent)) return -1;
  // Without a name the call is a request for the key path alone; text, type and comment are then
  // not stored.
  if (!named) return 0;
  if (parent->FirstChildElement(name) != nullptr) return -1;
  QVTiXmlElement made(name);
  if (dword) {
    // The number is kept as a signed int: 0xFFFFFFFF is written as -1, and ReadInt followed by the
    // cast back to uint32_t restores it.
    made.SetAttribute("Value", static_cast<int>(value));
    made.SetAttribute("Type", QVCFG_TYPE_DWORD);
  } else {
    made.SetAttribute("Type", static_cast<int>(type));
    if (text != nullptr) made.InsertEndChild(QVTiXmlText(text));
  }
  // The comment goes in after the text, so the text stays the first child and the comment the
  // last, the two places where the readers look.
  if (comment != nullptr) made.InsertEndChild(QVTiXmlComment(comment));
  if (parent->InsertEndChild(made) == nullptr) return -1;
  ElementsChanged(cfg);
  cfg->modified = 1;
  return 0;
}

}  // namespace

namespace {

// A word at a time: the settings' names are a few dozen bytes.
uint64_t HashBytes(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  // Starting from the length keeps apart inputs that differ only in trailing zero bytes, since the
  // tail below is padded with zeros.
  uint64_t h = s.size() * kMul;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * kMul;
    // A multiplication carries bits only upwards; the shift brings high bits back down before the
    // next word is mixed in.
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  // Reads only the 0 to 7 bytes that remain. The words are loaded in the machine's byte order, so
  // a hash is meaningful only within the process and must not be stored.
  if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
  return (h ^ tail) * kMul;
}

// Every input bit reaches the low bits that pick a slot (MurmurHash3's
// finaliser).
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// Most entries a configuration's index keeps before it starts over: a host
// asking for ever new names does not grow it for ever.
constexpr size_t kIndexMaxEntries = 4096;

}  // namespace

// The key's hash is mixed before the name's is added, so the order matters: key "A" with name "B"
// does not simply sum to the same hash as key "B" with name "A".
uint64_t ValueIndex::HashOf(std::string_view key, std::string_view name) {
  return Mix(Mix(HashBytes(key)) + HashBytes(name));
}

// Linear probing: returns the slot that holds the pair, or the free slot where it belongs. It
// needs a table whose size is a power of two, for the mask, and at least one free slot, or the
// loop would not end for an absent pair. Insert sees to both by growing in time.
ValueIndex::Slot* ValueIndex::Probe(uint64_t hash, std::string_view key, std::string_view name) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.used) return &slot;
    // The length test comes before the text comparison and keeps it inside this entry's own part
    // of text_.
    if (slot.hash != hash || slot.length != key.size() + 1 + name.size()) continue;
    const char* t = text_.data() + slot.offset;
    // The NUL between the parts has to match too. Key "AB" with name "C" and key "A" with name
    // "BC" have the same total length, and the separator's position tells them apart.
    if (std::memcmp(t, key.data(), key.size()) == 0 && t[key.size()] == '\0' &&
        std::memcmp(t + key.size() + 1, name.data(), name.size()) == 0)
      return &slot;
  }
}

ValueIndex::Hit* ValueIndex::Find(std::string_view key, std::string_view name) {
  // A fresh index has no slots at all, and Probe must not run on an empty table.
  if (used_ == 0) return nullptr;
  Slot* slot = Probe(HashOf(key, name), key, name);
  return slot->used ? &slot->hit : nullptr;
}

void ValueIndex::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  // Starting at 64 and doubling keeps the size a power of two, as the masks require.
  slots_.resize(old.empty() ? 64 : old.size() * 2);
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.used) continue;
    // The entries are known to be distinct, so the stored hash alone finds each one a free slot.
    // Offsets into text_ stay valid because the text does not move within it, but pointers to hits
    // handed out earlier do not survive the new table.
    size_t i = static_cast<size_t>(s.hash) & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// Adds the pair or overwrites its hit. The returned pointer lasts only until the next Insert or
// Clear, either of which may move or reuse the slot, so callers use it at once and do not keep it.
ValueIndex::Hit* ValueIndex::Insert(std::string_view key, std::string_view name, const Hit& hit) {
  if (used_ >= kIndexMaxEntries) Clear();
  // Keeps the table at most half full: with 64 slots the 33rd entry makes 66 > 64 and doubles it
  // to 128. With the limit of 4096 entries it stops at 8192 slots.
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  const uint64_t hash = HashOf(key, name);
  Slot* slot = Probe(hash, key, name);
  if (!slot->used) {
    slot->used = true;
    slot->hash = hash;
    slot->offset = static_cast<uint32_t>(text_.size());
    slot->length = static_cast<uint32_t>(key.size() + 1 + name.size());
    text_.append(key).push_back('\0');
    text_.append(name);
    used_++;
  }
  // Written for reused slots as well, so nothing a slot held before a Clear shows through.
  slot->hit = hit;
  return &slot->hit;
}

// The slots stay allocated for refilling, only marked free. The early return makes repeated
// clearing cheap, as when several writes follow each other with no lookup between them.
void ValueIndex::Clear() {
  if (used_ == 0) return;
  for (Slot& s : slots_) s.used = false;
  text_.clear();
  used_ = 0;
}

int32_t AddKeyString(QVTiXmlConfig* cfg, const char* key, const char* name, const char* text, uint32_t type,
                     const char* comment) {
  return AddValue(cfg, key, name, text, type, comment, false, 0);
}

int32_t AddKeyDword(QVTiXmlConfig* cfg, const char* key, const char* name, uint32_t value, const char* comment) {
  return AddValue(cfg, key, name, nullptr, QVCFG_TYPE_DWORD, comment, true, value);
}

// Accepts a letter or underscore first, then also digits, dots and hyphens: "A1.b-c" passes, "1A"
// does not. A backslash is refused, so a stored name cannot be mistaken for a path of several
// components.
bool IsElementName(const char* name) {
  if (name == nullptr) return false;
  const size_t len = std::strlen(name);
  if (len == 0 || len > kMaxName) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (size_t i = 1; i < len; i++) {
    const char c = name[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
  }
  return true;
}

std::string HostKeyName(const char* host) {
  std::string out = host == nullptr ? "" : host;
  // Maps each character that IsElementName would refuse to an underscore: "my host" becomes
  // "my_host".
  for (char& c : out) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!ok) c = '_';
  }
  // A name may not start with a digit, dot or hyphen, nor be empty: "1st" becomes "_1st" and ""
  // becomes "_". The cut to kMaxName comes afterwards because this prefix can add a character.
  if (out.empty() || !((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z') || out[0] == '_'))
    out.insert(0, "_");
  if (out.size() > kMaxName) out.resize(kMaxName);
  return out;
}

// *out is assigned only after a successful read of the text, so on false it keeps what the caller
// put there. With only_if_open a configuration that is not open yet is left alone and the answer
// is false.
bool CfgGetString(const char* key, const char* name, std::string* out, bool only_if_open) {
  if (only_if_open && !CfgGlobalIsOpen()) return false;
  return Guarded(false, [&]() {
    uint32_t len = 0;
    const int32_t n = qvCFGValueString(QVCFG_PROCESS, key, name, nullptr, &len, 0);
    if (n == 3 || n < 0) return false;
    // The value may change between the two calls: the buffer has room for
    // the longest text the store holds, whatever the first answer was.
    std::string buf(std::max<size_t>(static_cast<size_t>(n) + 1, QVCFG_MAX_TEXT), '\0');
    if (qvCFGValueString(QVCFG_PROCESS, key, name, buf.data(), &len, 0) != 0) return false;
    // Assigning from the pointer stops at the first NUL and so drops the unused rest of the
    // buffer.
    out->assign(buf.data());
    return true;
  });
}

}  // namespace cfg

using namespace cfg;

// Walks down one component at a time and takes the first child of that name at each level. A null
// or empty path means the starting element itself; a malformed path gives null just like a missing
// one. Types are not looked at, so the result may be a value as well as a key.
QVTiXmlElement* GetKey(QVTiXmlElement* element, const char* path) {
  return Guarded<QVTiXmlElement*>(nullptr, [&]() -> QVTiXmlElement* {
    if (element == nullptr) return nullptr;
    if (path == nullptr || *path == '\0') return element;
    const char* p = path;
    char component[QVCFG_MAX_NAME];
    bool done = false;
    QVTiXmlElement* e = element;
    while (!done) {
      if (!NextComponent(p, component, &done)) return nullptr;
      e = e->FirstChildElement(component);
      if (e == nullptr) return nullptr;
    }
    return e;
  });
}

// Returns the element's type, 0 when it has none, or -1 for a null element. value and text are
// written only when the type is DWORD or STRING respectively, so the caller must go by the return
// value before using them. The buffers need room for the whole name or text and its NUL.
int32_t KeyInfo(QVTiXmlElement* element, char* name, char* text, uint32_t& value, bool full_path) {
  return Guarded<int32_t>(-1, [&]() -> int32_t {
    if (element == nullptr) return -1;
    const Info info = ElementInfo(element, full_path);
    if (info.type == QVCFG_TYPE_DWORD) value = info.value;
    if (info.type == QVCFG_TYPE_STRING && text != nullptr) std::memcpy(text, info.text.c_str(), info.text.size() + 1);
    if (name != nullptr) std::memcpy(name, info.name.c_str(), info.name.size() + 1);
    return info.type;
  });
}

int32_t EnumKey(QVTiXmlElement* element, char*& /*text*/, uint32_t& /*value*/, bool recursive) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    if (element == nullptr) return 0;
    Walk(element, recursive);
    return 1;
  });
}

int32_t qvCFGAddKeyDword(QVTiXmlConfig* handle, const char* key, const char* name, uint32_t value,
                         const char* comment) {
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) { return AddKeyDword(cfg, key, name, value, comment); });
}

int32_t qvCFGAddKeyString(QVTiXmlConfig* handle, const char* key, const char* name, const char* text, uint32_t type,
                          const char* comment) {
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) { return AddKeyString(cfg, key, name, text, type, comment); });
}

int32_t qvCFGCopyBranch(QVTiXmlConfig* handle, const char* path, const char* new_name) {
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) -> int32_t {
    QVTiXmlElement* e = Find(cfg, path);
    // The root and the document's top level are excluded because the copy becomes a sibling, and
    // the root must remain the only one of its kind.
    if (e == nullptr || e == cfg->root || e->Parent() == nullptr || !IsElementName(new_name)) return -1;
    QVTiXmlNode* clone = e->Clone();
    if (clone == nullptr) return -1;
    clone->SetValue(new_name);
    // LinkEndChild takes ownership of the node itself, unlike InsertEndChild, which would store a
    // second copy and leave this clone to be freed.
    e->Parent()->LinkEndChild(clone);
    ElementsChanged(cfg);
    cfg->modified = 1;
    return 0;
  });
}

int32_t qvCFGDeleteValue(QVTiXmlConfig* handle, const char* key, const char* name) {
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) -> int32_t {
    QVTiXmlElement* k = Find(cfg, key);
    if (k == nullptr || name == nullptr || *name == '\0') return -1;
    QVTiXmlElement* e = GetKey(k, name);
    if (e == nullptr) return -1;
    // Only a direct child of the key is removed. A name holding a backslash may resolve to a
    // deeper element; the tree then stays unchanged and the answer is still 0.
    if (e->Parent() == k) {
      k->RemoveChild(e);
      // RemoveChild has deleted the element, and index entries may still point to it or to
      // elements below it.
      ElementsChanged(cfg);
      cfg->modified = 1;
    }
    return 0;
  });
}

int32_t qvCFGEnumKey(QVTiXmlConfig* handle, const char* key, char* text, uint32_t value, int32_t recursive) {
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) -> int32_t {
    QVTiXmlElement* e = Find(cfg, key);
    if (e == nullptr) return -1;
    char* own_text = text;
    uint32_t own_value = value;
    EnumKey(e, own_text, own_value, recursive != 0);
    return 1;
  });
}

// Steps through a key's children by name: an empty previous gives the first child, otherwise the
// one after previous. Returns the length of the name found, or -1 at the end or when the key or
// previous is missing.
int32_t qvCFGGetNext(QVTiXmlConfig* handle, const char* key, char* name, const char* previous, int32_t* type) {
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) -> int32_t {
    QVTiXmlElement* k = Find(cfg, key);
    if (k == nullptr) return -1;
    QVTiXmlElement* e = nullptr;
    if (previous == nullptr || *previous == '\0') {
      e = k->FirstChildElement();
    } else {
      e = k->FirstChildElement(previous);
      if (e == nullptr) return -1;
      // Neighbours with the same name count as one: for children A, A, B the call after "A" gives
      // B. Stopping at the second A would hand the caller the same name again and again.
      do {
        e = e->NextSiblingElement();
      } while (e != nullptr && std::strcmp(e->Value(), previous) == 0);
    }
    if (e == nullptr || *e->Value() == '\0') return -1;
    const size_t len = std::strlen(e->Value());
    if (name != nullptr) std::memcpy(name, e->Value(), len + 1);
    int t = 0;
    // *type keeps the caller's value when the element has no readable Type.
    if (type != nullptr && ReadInt(e, "Type", &t)) *type = t;
    return static_cast<int32_t>(len);
  });
}

// An element that exists but has no readable Type gives -1, the same as a missing one; use
// qvCFGKeyExists to tell them apart.
int32_t qvCFGGetType(QVTiXmlConfig* handle, const char* path) {
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) -> int32_t {
    QVTiXmlElement* e = Find(cfg, path);
    int t = 0;
    if (e == nullptr || !ReadInt(e, "Type", &t)) return -1;
    return t;
  });
}

int32_t qvCFGHasSubKey(QVTiXmlConfig* handle, const char* path) {
  const int32_t r = WithConfig(handle, 0, [&](QVTiXmlConfig* cfg) -> int32_t {
    QVTiXmlElement* e = Find(cfg, path);
    // Any child element counts, so a key that holds only values also answers 1.
    return e != nullptr && e->FirstChildElement() != nullptr;
  });
  return r == 1;
}

// Values are found as well as keys, since the lookup ignores the type. Comparing with 1 turns any
// other result into 0.
int32_t qvCFGKeyExists(QVTiXmlConfig* handle, const char* path) {
  const int32_t r = WithConfig(handle, 0, [&](QVTiXmlConfig* cfg) -> int32_t { return Find(cfg, path) != nullptr; });
  return r == 1;
}

int32_t qvCFGRenameKey(QVTiXmlConfig* handle, const char* key, const char* name, const char* new_name) {
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) -> int32_t {
    QVTiXmlElement* k = Find(cfg, key);
    if (k == nullptr || name == nullptr || *name == '\0') return -1;
    QVTiXmlElement* e = GetKey(k, name);
    if (e == nullptr || !IsElementName(new_name)) return -1;
    e->SetValue(new_name);
    // The index is keyed by names, so entries under the old name, and recorded misses under the
    // new one, would now be wrong.
    ElementsChanged(cfg);
    cfg->modified = 1;
    return static_cast<int32_t>(std::strlen(new_name));
  });
}

// Stores bytes as upper-case hex text. Reading returns the number of bytes, and a set that changes
// the value returns the number of hex digits, also in *length: 3 bytes give 6. A set with equal
// bytes returns 0 and changes nothing.
int32_t qvCFGValueBinary(QVTiXmlConfig* handle, const char* key, const char* name, uint8_t* data, uint32_t* length,
                         uint32_t set) {
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) -> int32_t {
    if (name == nullptr || *name == '\0') return -1;
    ValueIndex::Hit scratch;
    const ValueIndex::Hit* found = FindValue(cfg, key, name, &scratch);
    QVTiXmlElement* k = found->key;
    QVTiXmlElement* e = found->value;
    if (set == 0) {
      // A missing key reads as 0, while a missing value in an existing key reads as -1.
      if (k == nullptr) return 0;
      if (e == nullptr) return -1;
      const char* text = ElementText(e);
      if (text == nullptr || data == nullptr || length == nullptr) return 0;
      const std::vector<uint8_t> bytes = DecodeHex(text);
      // The incoming length is the buffer's capacity: a value that does not
      // fit is not copied, and the length says how much room it needs.
      if (bytes.size() > *length) {
        *length = static_cast<uint32_t>(bytes.size());
        return -1;
      }
      if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
      *length = static_cast<uint32_t>(bytes.size());
      return static_cast<int32_t>(bytes.size());
    }
    if (length == nullptr || (data == nullptr && *length != 0) || *length > QVCFG_MAX_BINARY) return -1;
    if (e == nullptr) {
      if (AddKeyString(cfg, key, name, "", QVCFG_TYPE_BINARY, nullptr) != 0) return -1;
      // Looked up again because the earlier hit recorded that the value was missing, and adding it
      // has changed the tree.
      e = FindValue(cfg, key, name, &scratch)->value;
      if (e == nullptr) return -1;
    }
    const char* text = ElementText(e);
    const std::vector<uint8_t> stored = DecodeHex(text == nullptr ? "" : text);
    // Compares decoded bytes, not digits, so a value written in lower-case hex equals the same
    // bytes and does not mark the configuration modified.
    if (text != nullptr && stored.size() == *length && (*length == 0 || std::memcmp(stored.data(), data, *length) == 0))
      return 0;
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex(2 * static_cast<size_t>(*length), '0');
    for (uint32_t i = 0; i < *length; i++) {
      // High half first, matching DecodeHex: 0x4F becomes '4' and 'F'.
      hex[2 * i] = kDigits[data[i] >> 4];
      hex[2 * i + 1] = kDigits[data[i] & 15];
    }
    QVTiXmlText* node = ValueTextNode(e);
    if (node == nullptr) return -1;
    node->SetValue(hex.c_str());
    cfg->modified = 1;
    *length = static_cast<uint32_t>(hex.size());
    return static_cast<int32_t>(hex.size());
  });
}

// An element's comment is its last child when that is a comment node; one placed earlier is not
// seen. Setting a null or empty text removes the comment, and reading an element without one gives
// an empty text and 0.
int32_t qvCFGValueComment(QVTiXmlConfig* handle, const char* path, char* text, int32_t set) {
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) -> int32_t {
    QVTiXmlElement* e = Find(cfg, path);
    if (e == nullptr) return -1;
    QVTiXmlNode* last = e->LastChild();
    QVTiXmlComment* comment = last == nullptr ? nullptr : last->ToComment();
    const bool has_text = text != nullptr && *text != '\0';
    if (set != 0 && has_text && !IsCommentText(text)) return -1;
    if (comment != nullptr) {
      if (set == 0) {
        if (text != nullptr) std::strcpy(text, comment->Value());
        return 0;
      }
      if (has_text)
        comment->SetValue(text);
      else
        e->RemoveChild(comment);
      cfg->modified = 1;
      return 0;
    }
    if (set == 0) {
      if (text != nullptr) *text = '\0';
      return 0;
    }
    if (!has_text) return 0;
    // Added at the end, where the next call looks for it. The index holds only elements and
    // numbers, so comment changes need no ElementsChanged.
    if (e->InsertEndChild(QVTiXmlComment(text)) == nullptr) return -1;
    cfg->modified = 1;
    return 0;
  });
}

int32_t qvCFGValueDword(QVTiXmlConfig* handle, const char* key, const char* name, uint32_t* value, uint32_t set) {
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) -> int32_t {
    if (name == nullptr || *name == '\0') return -1;
    ValueIndex::Hit scratch;
    ValueIndex::Hit* found = FindValue(cfg, key, name, &scratch);
    QVTiXmlElement* e = found->value;
    if (set != 0) {
      if (value == nullptr) return -1;
      if (e == nullptr) return AddKeyDword(cfg, key, name, *value, nullptr);
      int stored = 0;
      // An unreadable stored number is replaced too. An equal one is left alone, so setting the
      // same value does not mark the configuration modified.
      if (!ReadInt(e, "Value", &stored) || static_cast<uint32_t>(stored) != *value) {
        e->SetAttribute("Value", static_cast<int>(*value));
        // Other spellings of the path may have read the old number.
        ElementsChanged(cfg);
        cfg->modified = 1;
      }
      return 0;
    }
    if (e == nullptr) return -1;
    if (value == nullptr) return 0;
    // dword_state is 0 until the attribute has been parsed, then 1 for a number or 2 for none.
    // Keeping it in the hit spares later reads the parsing, and is why a set must call
    // ElementsChanged.
    if (found->dword_state == 0) {
      int stored = 0;
      found->dword_state = ReadInt(e, "Value", &stored) ? 1 : 2;
      found->dword = stored;
    }
    if (found->dword_state == 2) {
      *value = 0xFFFFFFFFu;
      return -1;
    }
    *value = static_cast<uint32_t>(found->dword);
    return 0;
  });
}

int32_t qvCFGValueString(QVTiXmlConfig* handle, const char* key, const char* name, char* text, uint32_t* length,
                         uint32_t set) {
  return WithConfig(handle, -1, [&](QVTiXmlConfig* cfg) -> int32_t {
    if (name == nullptr || *name == '\0') return -1;
    // Only a set with a non-empty text creates a missing value; setting an empty text on one that
    // does not exist adds nothing.
    const bool adding = set != 0 && text != nullptr && *text != '\0';
    if (adding && std::strlen(text) > kMaxText) return -1;
    ValueIndex::Hit scratch;
    const ValueIndex::Hit* found = FindValue(cfg, key, name, &scratch);
    if (found->key == nullptr) {
      // The answer is 3 for a missing key even when this call creates it, whereas a value added to
      // an existing key gives 0.
      if (adding) AddKeyString(cfg, key, name, text, QVCFG_TYPE_STRING, nullptr);
      return 3;
    }
    QVTiXmlElement* e = found->value;
    if (e == nullptr) {
      if (!adding) return 3;
      return AddKeyString(cfg, key, name, text, QVCFG_TYPE_STRING, nullptr) == 0 ? 0 : -1;
    }
    const char* stored = ElementText(e);
    // On a set this reports the old length first; it stays in *length when the text turns out
    // equal and is replaced when a new text is stored.
    if (stored != nullptr && length != nullptr) *length = static_cast<uint32_t>(std::strlen(stored));
    if (set == 0) {
      if (stored == nullptr) {
        // An element without text holds the empty string.
        if (text != nullptr) *text = '\0';
        if (length != nullptr) *length = 0;
        return 0;
      }
      if (text == nullptr) return static_cast<int32_t>(std::strlen(stored));
      std::strcpy(text, stored);
      return 0;
    }
    if (text == nullptr) return stored == nullptr ? 0 : static_cast<int32_t>(std::strlen(stored));
    // Exact comparison: a change of letter case alone is a change.
    if (std::strcmp(stored == nullptr ? "" : stored, text) == 0) return 0;
    QVTiXmlText* node = ValueTextNode(e);
    if (node == nullptr) return -1;
    // No ElementsChanged is needed: the index keeps the element, not its text, and each read
    // fetches the text from the node again.
    node->SetValue(text);
    cfg->modified = 1;
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (length != nullptr) *length = n;
    return static_cast<int32_t>(n);
  });
}
