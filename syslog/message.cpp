#include "syslog/message.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace syslog {

namespace {

using Field = Message::Field;

std::vector<Field>::const_iterator LowerBound(const std::vector<Field>& fields, std::uint64_t key) {
  return std::lower_bound(fields.begin(), fields.end(), key,
                          [](const Field& f, std::uint64_t k) { return f.key < k; });
}

constexpr std::size_t kOutside = static_cast<std::size_t>(-1);

// Where `bytes` begins inside `buffer`, or kOutside.
std::size_t OffsetIn(const std::string& buffer, std::string_view bytes) {
  const char* base = buffer.data();
  if (bytes.empty() || !std::less_equal<const char*>()(base, bytes.data()) ||
      !std::less<const char*>()(bytes.data(), base + buffer.size()))
    return kOutside;
  return static_cast<std::size_t>(bytes.data() - base);
}

}  // namespace

std::string_view Message::View(MessagePart part) const {
  if (part.length == 0) return {};
  std::size_t offset = part.offset == MessagePart::kNullOffset ? 0 : part.offset;
  if (offset >= text.size()) return {};
  return std::string_view(text).substr(offset, part.length);
}

MessagePart Message::Append(std::string_view bytes) {
  if (bytes.empty()) return kNullPart;
  const std::size_t old_size = text.size();
  if (bytes.size() > kMaxText || old_size > kMaxText - bytes.size()) return kNullPart;
  // A source inside the buffer dies when the append reallocates: remember it as an offset and
  // copy from the (possibly new) buffer after growing it.
  if (const std::size_t src = OffsetIn(text, bytes); src != kOutside) {
    text.resize(old_size + bytes.size());
    std::memmove(text.data() + old_size, text.data() + src, bytes.size());
  } else {
    text.append(bytes);
  }
  return {static_cast<std::uint32_t>(old_size), static_cast<std::uint32_t>(bytes.size())};
}

void Message::Reset(std::string_view stored, std::int64_t receive_time, std::uint8_t sev,
                    std::uint8_t fac) {
  if (stored.size() > kMaxText) stored = stored.substr(0, kMaxText);
  // What the last message's renderings grew the buffers to is given back, not kept for every
  // later message: only a buffer of ordinary size is reused.
  if (text.capacity() > kKeptText && text.capacity() / 2 > stored.size() &&
      OffsetIn(text, stored) == kOutside)
    std::string().swap(text);
  if (fields.capacity() > kKeptFields) std::vector<Field>().swap(fields);
  text.assign(stored);
  time = receive_time;
  severity = sev;
  facility = fac;
  raw = stored.empty() ? kNullPart : MessagePart{0, static_cast<std::uint32_t>(stored.size())};
  message = raw;
  fields.clear();
}

const Message::Field* Message::FindField(std::uint64_t key, std::string_view name) const {
  auto it = LowerBound(fields, key);
  if (it == fields.end() || it->key != key || View(it->name) != name) return nullptr;
  return &*it;
}

void Message::SetField(std::uint64_t key, std::string_view name, MessagePart value) {
  auto it = LowerBound(fields, key);
  if (it != fields.end() && it->key == key) {
    // The first of two colliding names keeps the key; the other is dropped.
    if (View(it->name) == name) fields[it - fields.begin()].value = value;
    return;
  }
  const auto pos = it - fields.begin();
  MessagePart name_part = Append(name);
  if (!name.empty() && name_part.IsNull()) return;  // the buffer is full
  fields.insert(fields.begin() + pos, Field{key, name_part, value});
}

MessagePart Message::SetFieldText(std::uint64_t key, std::string_view name,
                                  std::string_view value) {
  auto it = LowerBound(fields, key);
  const auto pos = it - fields.begin();
  if (it != fields.end() && it->key == key) {
    if (View(it->name) == name) {
      Field& field = fields[pos];
      if (View(field.value) != value) field.value = Append(value);
      return field.value;
    }
    // A colliding name is not stored, but its text is still appended.
    return Append(value);
  }
  if (name.size() + value.size() > kMaxText - std::min(text.size(), kMaxText)) return kNullPart;
  // Grow once up front, so the second append cannot move bytes the value may point to.
  const std::size_t name_src = OffsetIn(text, name);
  const std::size_t value_src = OffsetIn(text, value);
  text.reserve(text.size() + name.size() + value.size());
  if (name_src != kOutside) name = std::string_view(text).substr(name_src, name.size());
  if (value_src != kOutside) value = std::string_view(text).substr(value_src, value.size());
  MessagePart name_part = Append(name);
  MessagePart value_part = Append(value);
  fields.insert(fields.begin() + pos, Field{key, name_part, value_part});
  return value_part;
}

bool Message::GetField(std::uint64_t key, std::string_view name, std::string& out) const {
  const Field* field = FindField(key, name);
  if (!field) return false;
  out.assign(View(field->value));
  return true;
}

}  // namespace syslog
