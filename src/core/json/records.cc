// The codecs of records: fields bound through their tags and the
// extensions, embedded records lifted, and the "string" tag option.
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json/json_internal.h"
#include "core/text/text.h"

namespace sorvik::json::codec_internal {
namespace {

// --- The "string" option ---

bool Quotable(const Type* t) {
  // Looks through one unnamed reference, so a reference to an integer qualifies, but a reference
  // to a reference or a named reference type doesn't.
  if (t->kind() == Kind::kReference && !t->IsNamed()) t = t->Elem();
  Kind k = t->kind();
  return k == Kind::kBool || IsIntegerKind(k) || IsFloatKind(k) || k == Kind::kString;
}

// Must unwrap references just as Quotable does, or a reference to a string would be quoted like a
// number.
bool IsStringish(const Type* t) {
  if (t->kind() == Kind::kReference && !t->IsNamed()) t = t->Elem();
  return t->kind() == Kind::kString;
}

// Puts a field's JSON inside a JSON string. A number 5 becomes "5"; a string hi, whose JSON has
// quotes already, becomes "\"hi\"".
class StringModeEncoder : public CodecEncoder {
 public:
  StringModeEncoder(const Type* t, EncoderPtr inner, bool html)
      : is_string_(IsStringish(t)),
        ref_get_(t->kind() == Kind::kReference ? t->ref_ops().get : nullptr),
        inner_(std::move(inner)),
        html_(html) {}
  bool IsEmpty(const void* v) const override { return inner_->IsEmpty(v); }
  void Encode(const void* v, JsonWriter& w) const override {
    // A missing reference is written as a bare null, without quotes, which StringModeDecoder
    // accepts in that form.
    if (ref_get_ != nullptr && ref_get_(v) == nullptr) {
      w.WriteNull();
      return;
    }
    if (is_string_) {
      // The inner JSON contains quotes and perhaps backslashes that need escaping once more, so it
      // is built apart and then written as text.
      JsonWriter inner;
      inner_->Encode(v, inner);
      if (inner.error()) w.SetError(inner.error());
      WriteText(w, inner.buffer(), html_);
      return;
    }
    // Bare quotes around the inner output are enough as long as it needs no escaping, which holds
    // for the JSON of numbers and booleans.
    w.WriteRawByte('"');
    inner_->Encode(v, w);
    w.WriteRawByte('"');
  }

 private:
  bool is_string_;
  void* (*ref_get_)(const void*);
  EncoderPtr inner_;
  bool html_;
};

// Undoes StringModeEncoder: the string is read first, then its content is parsed as a JSON
// document of its own by the inner decoder.
class StringModeDecoder : public CodecDecoder {
 public:
  StringModeDecoder(const JsonCodec::Impl* impl, const Type* t, DecoderPtr inner)
      : impl_(impl), type_(t), inner_(std::move(inner)) {}
  void Decode(void* v, JsonReader& r) const override {
    ValueType next = r.WhatIsNext();
    if (next == ValueType::kNull) {
      inner_->Decode(v, r);
      return;
    }
    if (next != ValueType::kString) {
      // The value is passed over first, so that malformed input keeps its own error; the complaint
      // about the missing quotes is made only for a well-formed value.
      r.Skip();
      if (!r.failed()) {
        r.ReportError("stringModeDecoder", fmt::format("expects a quoted value for {}", type_->String()));
      }
      return;
    }
    // An owned copy, because the second reader works on it while r stays open and the error
    // message quotes it afterwards.
    std::string text(r.ReadString());
    if (r.failed()) return;
    JsonReader* sub = impl_->codec->BorrowReader(text);
    inner_->Decode(v, *sub);
    // AtEnd catches leftovers: in "12 3" the number 12 is read well, yet the text isn't used up.
    // The result is taken before the reader is returned.
    bool ok = !sub->failed() && sub->AtEnd();
    impl_->codec->ReturnReader(sub);
    if (!ok) {
      r.ReportError("stringModeDecoder",
                    fmt::format("invalid use of ,string struct tag, trying to unmarshal {} into {}", text::Quote(text),
                                type_->String()));
    }
  }

 private:
  const JsonCodec::Impl* impl_;
  const Type* type_;
  DecoderPtr inner_;
};

// --- Records ---

// How to reach a (possibly lifted) field from the record being coded.
struct Step {
  // Counted from the record reached by the steps before, not from the outermost one.
  size_t offset;
  const RefOps* deref;  // set when the step lands on a reference to follow
};

// Steps run from the outermost record to the field. Finish must be called after each change to
// them, because Get and Reach trust simple and offset without looking at the steps.
struct Access {
  std::vector<Step> steps;
  bool simple = true;
  size_t offset = 0;

  void Finish() {
    // Only a single step without a reference takes the short way. A field at 8 in a record
    // embedded by value at 16 has two steps and is walked: 16, then 8 more.
    simple = steps.size() == 1 && steps[0].deref == nullptr;
    offset = simple ? steps[0].offset : 0;
  }
  // Null when an embedded reference on the way is missing.
  const void* Get(const void* base) const {
    if (simple) return static_cast<const char*>(base) + offset;
    const void* p = base;
    for (const Step& s : steps) {
      p = static_cast<const char*>(p) + s.offset;
      if (s.deref != nullptr) {
        p = s.deref->get(p);
        if (p == nullptr) return nullptr;
      }
    }
    return p;
  }
  // Allocates embedded references on the way.
  void* Reach(void* base) const {
    if (simple) return static_cast<char*>(base) + offset;
    void* p = base;
    for (const Step& s : steps) {
      p = static_cast<char*>(p) + s.offset;
      if (s.deref != nullptr) p = s.deref->allocate(p);
    }
    return p;
  }
};

// A field after all hooks ran and the tag options were applied.
struct BoundField {
  FieldBinding binding;
  bool omitempty = false;
  bool tagged = false;  // its JSON name comes from the tag
  Access access;
};

std::vector<std::string> FieldNames(const RecordField& f, std::string_view tag_name) {
  // Without names a field owns no JSON member, so an unexported one stays out of both codecs
  // unless an extension names it.
  if (!f.exported) return {};
  return {tag_name.empty() ? f.name : std::string(tag_name)};
}

// A tag without a comma is all name: find gives npos and substr returns the whole tag.
std::string_view TagName(std::string_view tag) { return tag.substr(0, tag.find(',')); }

// The part before the first comma is the name and is never taken for an option, so the tag
// "string" alone doesn't turn quoting on. For "id,omitempty,string" the loop compares "omitempty",
// then "string"; for the last one comma is npos and the whole rest is compared.
bool HasOption(std::string_view tag, std::string_view option) {
  size_t comma = tag.find(',');
  while (comma != std::string_view::npos) {
    tag.remove_prefix(comma + 1);
    comma = tag.find(',');
    if (tag.substr(0, comma) == option) return true;
  }
  return false;
}

// Index paths compare element by element, so lifted fields fall where their embedded record
// stands: {0}, {1,0}, {1,2}, {2}.
bool LevelsLess(const BoundField& a, const BoundField& b) { return a.binding.levels < b.binding.levels; }

// The index of the field that owns `name` by Go's rules, or -1.
int Dominant(const std::vector<BoundField>& fields, const std::vector<int>& candidates) {
  // The shallowest candidates hide all deeper ones. If one stands alone at that depth, it wins;
  // among several, a single tagged one wins. Otherwise the name has no owner and is left out, even
  // when a deeper field would be unique: depths 1, 1 and 2 without tags give -1.
  size_t depth = std::numeric_limits<size_t>::max();
  for (int i : candidates) depth = std::min(depth, fields[i].binding.levels.size());
  int found = -1, count = 0, tagged = -1, tagged_count = 0;
  for (int i : candidates) {
    if (fields[i].binding.levels.size() != depth) continue;
    found = i;
    ++count;
    if (fields[i].tagged) {
      tagged = i;
      ++tagged_count;
    }
  }
  if (count == 1) return found;
  if (tagged_count == 1) return tagged;
  return -1;
}

// A text field's value seen through its layout.
struct TextView {
  const std::string* text;
  bool exists;

  // Nothing is copied, so the view is valid only as long as the value. A negative exists_offset
  // means that the layout has no flag and the text counts as present.
  TextView(const TextLayout& layout, const void* value)
      : text(reinterpret_cast<const std::string*>(static_cast<const char*>(value) + layout.text_offset)),
        exists(layout.exists_offset < 0 || *(static_cast<const char*>(value) + layout.exists_offset) != 0) {}
};

// Writes fields in the order given. Compact output uses the prepared keys; indented output builds
// each member through the writer.
class RecordEncoder : public CodecEncoder {
 public:
  struct Field {
    std::string name;
    std::string key;  // `,"name":`, escaped: the separator and the name in one write
    EncoderPtr encoder;
    bool omitempty;
    Access access;
    std::optional<TextLayout> text;  // the encoder's plain-text layout, if any
  };
  RecordEncoder(std::vector<Field> fields, bool html) : fields_(std::move(fields)), html_(html) {
    // Asked once here, so that Encode can choose the short path by a plain test for each field.
    for (Field& f : fields_) f.text = f.encoder->PlainText();
  }

  // Even a record whose fields are all empty counts as present, so omitempty doesn't drop it.
  bool IsEmpty(const void*) const override { return false; }
  void Encode(const void* v, JsonWriter& w) const override {
    if (w.indent_step() > 0) {
      EncodeIndented(v, w);
      return;
    }
    w.WriteRawByte('{');
    bool first = true;
    for (const Field& f : fields_) {
      const void* p = f.access.Get(v);
      // The field sits behind an embedded reference that is null. It is left out altogether, with
      // or without omitempty.
      if (p == nullptr) continue;
      if (f.text) {
        // Most fields of log events: written here rather than through the
        // encoder, which would do the same.
        const TextView t(*f.text, p);
        // Has to agree with the encoder's IsEmpty, which EncodeIndented uses; otherwise indented
        // and compact output would hold different members.
        if (f.omitempty && (!t.exists || (f.text->blank_is_empty && t.text->empty()))) continue;
        // The first member written drops the leading comma of its key: `,"id":` becomes `"id":`.
        // The flag changes only when a member is really written, so omitted fields leave no stray
        // comma.
        w.WriteRaw(first ? std::string_view(f.key).substr(1) : std::string_view(f.key));
        first = false;
        if (t.exists) {
          w.WriteString(*t.text);
        } else {
          w.WriteNull();
        }
        continue;
      }
      if (f.omitempty && f.encoder->IsEmpty(p)) continue;
      w.WriteRaw(first ? std::string_view(f.key).substr(1) : std::string_view(f.key));
      first = false;
      f.encoder->Encode(p, w);
    }
    w.WriteRawByte('}');
  }

 private:
  void EncodeIndented(const void* v, JsonWriter& w) const {
    // Whether any field remains is known only after the loop. If none does, the output is cut back
    // to this mark and an empty object takes the place of the opened one.
    size_t mark = w.size();
    w.WriteObjectStart();
    bool first = true;
    for (const Field& f : fields_) {
      const void* p = f.access.Get(v);
      if (p == nullptr || (f.omitempty && f.encoder->IsEmpty(p))) continue;
      if (!first) w.WriteMore();
      first = false;
      w.WriteObjectField(f.name, html_);
      f.encoder->Encode(p, w);
    }
    w.WriteObjectEnd();
    if (first) {
      w.Truncate(mark);
      w.WriteEmptyObject();
    }
  }

  std::vector<Field> fields_;
  bool html_;
};

// Two kinds of index are in play: hint and exact_ hold positions in names_ and tokens_, which run
// in parallel, while names_ and folded_ lead to positions in fields_. Several names may lead to
// one field.
class RecordDecoder : public CodecDecoder {
 public:
  struct Field {
    DecoderPtr decoder;
    Access access;
    std::optional<TextLayout> text;  // the decoder's plain-text layout, if any
  };
  RecordDecoder(std::vector<Field> fields, std::vector<std::pair<std::string, int>> names, bool case_sensitive)
      : fields_(std::move(fields)), names_(std::move(names)), case_sensitive_(case_sensitive) {
    for (Field& f : fields_) f.text = f.decoder->PlainText();
    for (size_t i = 0; i < names_.size(); ++i) {
      exact_.emplace(names_[i].first, static_cast<int>(i));
      tokens_.push_back(Token(names_[i].first));
    }
    if (!case_sensitive_) {
      // emplace keeps the first entry, so when "ID" and "id" both exist, the earlier one receives
      // a member spelled "Id".
      for (const auto& [name, index] : names_) folded_.emplace(Fold(name), index);
    }
  }

  void Decode(void* v, JsonReader& r) const override {
    // The reader takes null for an empty object: the record is left as it is.
    std::string_view key;
    // The position in names_ of the member expected next. It is a guess that saves lookups; a
    // wrong one costs time but doesn't change the result.
    size_t hint = 0;
    for (;;) {
      int index;
      // An empty token marks a name that needs escapes and must go the general way. When the token
      // doesn't match, ReadObject reads the same member, so a failed attempt must not consume it.
      if (hint < tokens_.size() && !tokens_[hint].empty() && r.ReadObjectToken(tokens_[hint])) {
        // The member expected next, recognised by its bytes alone.
        index = names_[hint++].second;
      } else {
        // The only exit from the loop. After a failed value the loop also relies on ReadObject
        // returning false.
        if (!r.ReadObject(&key)) break;
        index = Find(key, hint);
        if (index < 0) {
          // The value of an unknown member must still be consumed to get to the next one. The hint
          // stays, so the following known member can match at once.
          r.Skip();
          continue;
        }
      }
      const Field& f = fields_[index];
      // Embedded references are allocated only for members that occur in the input; without any,
      // they are left alone.
      void* p = f.access.Reach(v);
      // Null and values of other types go to the decoder, which knows how to treat or refuse them.
      if (f.text && r.WhatIsNext() == ValueType::kString) {
        // Most fields of log events: read here rather than through the
        // decoder, which would do the same.
        const std::string_view text = r.ReadString();
        char* base = static_cast<char*>(p);
        // Clear-and-append copies into the storage the text already has (a
        // reused record keeps it), where assign takes its general path.
        auto* out = reinterpret_cast<std::string*>(base + f.text->text_offset);
        out->clear();
        out->append(text.data(), text.size());
        // The flag follows the outcome of the read, so a failed string doesn't count as present.
        if (f.text->exists_offset >= 0) base[f.text->exists_offset] = !r.failed();
        continue;
      }
      f.decoder->Decode(p, r);
    }
  }

 private:
  // `"name":` for a name that JSON writes without escapes; empty otherwise.
  static std::string Token(std::string_view name) {
    // Names with a quote, a backslash or a control character appear escaped in JSON, so their raw
    // bytes could not be compared with the input.
    for (const char c : name) {
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::string();
    }
    std::string token = "\"";
    token.append(name);
    token.append("\":");
    return token;
  }

  // Folds ASCII letters only. The bytes of other UTF-8 characters stay as they are, so accented
  // letters must match in case.
  static std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  static bool SameName(const std::string& a, std::string_view b) {
    // The sizes must be compared first, because EqualBytes gets one length for both.
    return a.size() == b.size() && jsonio::internal::EqualBytes(a.data(), b.data(), b.size());
  }

  // Members usually come in field order: try the next one first.
  int Find(std::string_view key, size_t& hint) const {
    if (hint < names_.size() && SameName(names_[hint].first, key)) {
      return names_[hint++].second;
    }
    auto it = exact_.find(absl::string_view(key.data(), key.size()));
    if (it != exact_.end()) {
      // Resumes just behind the member found. With names a, b, c, d and input c, d, the lookup of
      // c sets the hint to 3 and d matches without a lookup.
      hint = static_cast<size_t>(it->second) + 1;
      return names_[it->second].second;
    }
    // Folding comes last, so an exact spelling wins over one that differs in case. A folded match
    // leaves the hint where it was.
    if (case_sensitive_) return -1;
    auto f = folded_.find(Fold(key));
    return f == folded_.end() ? -1 : f->second;
  }

  std::vector<Field> fields_;
  std::vector<std::pair<std::string, int>> names_;  // in field order
  std::vector<std::string> tokens_;                 // Token of each name
  absl::flat_hash_map<std::string, int> exact_;     // name -> position in names_
  absl::flat_hash_map<std::string, int> folded_;    // folded name -> field
  bool case_sensitive_;
};

// Describes a record: bindings, hooks, tag options, lifted embedded fields.
std::vector<BoundField> Describe(JsonCodec::Impl* impl, const Type* t, std::vector<const Type*>& chain) {
  const CodecOptions& opts = impl->codec->options();
  RecordBindings rb;
  rb.type = t;
  rb.codec = impl->codec;
  std::vector<BoundField> lifted;
  for (const RecordField& f : t->Fields()) {
    std::string tag = LookupTag(f.tag, opts.tag_key).value_or("");
    // Only the bare "-" removes a field; the tag "-," gives it the name "-".
    if (tag == "-") continue;
    std::string_view name = TagName(tag);
    // A name in the tag turns an embedded record into an ordinary member that holds an object.
    if (f.embedded && name.empty()) {
      const Type* inner = f.type;
      const RefOps* deref = nullptr;
      if (inner->kind() == Kind::kReference && inner->Elem()->kind() == Kind::kRecord) {
        deref = &inner->ref_ops();
        inner = inner->Elem();
      }
      // Instants are records by kind but are bound as single values, as are embedded types that
      // aren't records.
      if (inner->kind() == Kind::kRecord && !inner->IsInstant()) {
        // The chain holds the record types from the root down to here. A type that embeds itself,
        // directly or through others, is skipped, as the recursion would not end.
        if (std::find(chain.begin(), chain.end(), inner) != chain.end()) continue;
        chain.push_back(inner);
        std::vector<BoundField> inner_fields = Describe(impl, inner, chain);
        // Removed again, so that the same type may be embedded in a sibling too; Dominant then
        // settles the clash of names.
        chain.pop_back();
        for (BoundField& bf : inner_fields) {
          // Put in front so that the path reads from the outside in: field 2 of the record
          // embedded as field 1 gets {1,2}. Its length is the depth that Dominant compares.
          bf.binding.levels.insert(bf.binding.levels.begin(), f.index);
          bf.access.steps.insert(bf.access.steps.begin(), Step{f.offset, deref});
          // The inner call set offset relative to the inner record. With a step added, that
          // shortcut is wrong until it is worked out again.
          bf.access.Finish();
          lifted.push_back(std::move(bf));
        }
        continue;
      }
    }
    FieldBinding b;
    b.field = f;
    b.from_names = FieldNames(f, name);
    b.to_names = b.from_names;
    b.encoder = impl->Encoder(f.type);
    b.decoder = impl->Decoder(f.type);
    b.levels = {f.index};
    rb.fields.push_back(std::move(b));
  }

  // Extensions see the record's own fields only; lifted ones passed through this call when their
  // own record was described. They run before the tag options, so those apply to whatever codecs
  // the extensions leave.
  for (const auto& ext : impl->Extensions()) ext->OnStruct(rb);

  std::vector<BoundField> out;
  for (FieldBinding& b : rb.fields) {
    BoundField bf;
    // The tag is looked up afresh from the binding, since extensions may have changed the list and
    // its positions can't be matched to the type's fields.
    std::string tag = LookupTag(b.field.tag, opts.tag_key).value_or("");
    bf.tagged = !TagName(tag).empty();
    bf.omitempty = HasOption(tag, "omitempty");
    // The option has no effect on types that Quotable refuses. A codec that an extension set to
    // null stays null, and the build step leaves that field out.
    if (HasOption(tag, "string") && Quotable(b.field.type)) {
      if (b.encoder) b.encoder = std::make_shared<StringModeEncoder>(b.field.type, b.encoder, opts.escape_html);
      if (b.decoder) b.decoder = std::make_shared<StringModeDecoder>(impl, b.field.type, b.decoder);
    }
    bf.access.steps = {Step{b.field.offset, nullptr}};
    bf.access.Finish();
    bf.binding = std::move(b);
    out.push_back(std::move(bf));
  }
  for (BoundField& bf : lifted) out.push_back(std::move(bf));
  // Lifted fields were appended at the end; sorting by path moves them to the place of their
  // embedded record. Being stable, it keeps the order of bindings with equal paths.
  std::stable_sort(out.begin(), out.end(), LevelsLess);
  return out;
}

// `,"name":`: the separator and the member's name, escaped.
std::string MemberKey(std::string_view name, bool html) {
  // Built once for each member, so that separator, quotes, escapes and colon cost a single raw
  // write later.
  JsonWriter w;
  w.WriteRawByte(',');
  w.WriteObjectField(name, html);
  return w.TakeBuffer();
}

EncoderPtr BuildRecordEncoder(JsonCodec::Impl* impl, const std::vector<BoundField>& fields) {
  bool html = Html(impl);
  // All fields compete for their names, including those without an encoder. Such a field can still
  // win a name and keep a deeper one from using it.
  std::unordered_map<std::string, std::vector<int>> by_name;
  for (size_t i = 0; i < fields.size(); ++i) {
    for (const std::string& n : fields[i].binding.to_names) by_name[n].push_back(static_cast<int>(i));
  }
  std::vector<RecordEncoder::Field> out;
  for (size_t i = 0; i < fields.size(); ++i) {
    const BoundField& bf = fields[i];
    if (!bf.binding.encoder) continue;
    // A field bound to several names is written once under each name it owns.
    for (const std::string& n : bf.binding.to_names) {
      if (Dominant(fields, by_name[n]) != static_cast<int>(i)) continue;
      out.push_back({n, MemberKey(n, html), bf.binding.encoder, bf.omitempty, bf.access, std::nullopt});
    }
  }
  return std::make_shared<RecordEncoder>(std::move(out), html);
}

DecoderPtr BuildRecordDecoder(JsonCodec::Impl* impl, const std::vector<BoundField>& fields) {
  std::unordered_map<std::string, std::vector<int>> by_name;
  for (size_t i = 0; i < fields.size(); ++i) {
    for (const std::string& n : fields[i].binding.from_names) by_name[n].push_back(static_cast<int>(i));
  }
  std::vector<RecordDecoder::Field> out;
  std::vector<std::pair<std::string, int>> names;
  for (size_t i = 0; i < fields.size(); ++i) {
    const BoundField& bf = fields[i];
    if (!bf.binding.decoder) continue;
    bool used = false;
    for (const std::string& n : bf.binding.from_names) {
      if (Dominant(fields, by_name[n]) != static_cast<int>(i)) continue;
      // out.size() is the position the field gets when it is pushed after this loop. It holds for
      // all its names because the push happens once, and only if a name was won.
      names.emplace_back(n, static_cast<int>(out.size()));
      used = true;
    }
    if (used) out.push_back({bf.binding.decoder, bf.access, std::nullopt});
  }
  return std::make_shared<RecordDecoder>(std::move(out), std::move(names), impl->codec->options().case_sensitive);
}

}  // namespace

EncoderPtr MakeRecordEncoder(JsonCodec::Impl* impl, const Type* t) {
  // The chain starts with the type itself, so that a record embedding a reference to its own type
  // is caught on the first level.
  std::vector<const Type*> chain{t};
  return BuildRecordEncoder(impl, Describe(impl, t, chain));
}

DecoderPtr MakeRecordDecoder(JsonCodec::Impl* impl, const Type* t) {
  // The record is described anew for the decoder, so the extensions' OnStruct runs separately for
  // each direction and must give matching bindings both times.
  std::vector<const Type*> chain{t};
  return BuildRecordDecoder(impl, Describe(impl, t, chain));
}

}  // namespace sorvik::json::codec_internal
