#include "main/message.h"

#include <cstdint>
#include <vector>

#include "files/files.h"
#include "text/json_string.h"
#include "text/json_tree.h"

namespace orvix {
namespace {

using json = nlohmann::ordered_json;

static_assert(kKeptBytes == files::kMaxWriteBytes + 1);

class Reader : public text::TreeEvents<Reader> {
 public:
  explicit Reader(std::size_t kept_bytes) : kept_bytes_(kept_bytes) {}
  text::JsonTree tree;
  const char* failure = nullptr;

  bool number_unsigned(json::number_unsigned_t v) {
    if (in_packed_array() && v <= 255) {
      if (packed_.size() < kept_bytes_) packed_.push_back(static_cast<std::uint8_t>(v));
      return true;
    }
    return put(json(v));
  }

  bool key(json::string_t& k) {
    if (!skipping()) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  friend class text::TreeEvents<Reader>;

  // Inside the byte array after an element that is not a byte: binding
  // reports only that first element, so the rest is read but not kept.
  bool skipping() const { return skip_ > 0 || (sealed_ && !tree.empty() && tree.innermost() == bytes_); }
  bool in_packed_array() const { return packing_ && !tree.empty() && tree.innermost() == bytes_; }

  bool count() {
    if (++values_ <= kMaxArgumentValues) return true;
    failure = kTooManyValues;
    return false;
  }

  // The first element of the byte array that is not a byte stands for the
  // whole array from here on.
  void seal(json value) {
    *bytes_ = json::array();
    bytes_->push_back(std::move(value));
    packed_ = {};
    packing_ = false;
    sealed_ = true;
  }

  json* place(json value) { return tree.place(std::move(value), key_); }

  bool put(json value) {
    if (skipping()) return true;
    if (in_packed_array())
      seal(std::move(value));
    else
      place(std::move(value));
    return count();
  }

  bool open(json container) {
    if (++depth_ > kMaxArgumentDepth) {
      failure = kTooDeep;
      return false;
    }
    if (skipping()) {
      ++skip_;
      return true;
    }
    if (in_packed_array()) {
      seal(std::move(container));  // an empty one: its content is not kept
      ++skip_;
      return count();
    }
    // The file write's own byte array: {"bytes": [...]}.
    const bool bytes = tree.depth() == 1 && tree.root.is_object() && key_ == "bytes" && container.is_array();
    json* slot = place(std::move(container));
    tree.open(slot);
    if (bytes) {
      bytes_ = slot;
      packing_ = true;
      packed_.clear();
    }
    return count();
  }

  bool close() {
    --depth_;
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (tree.innermost() == bytes_) {
      if (packing_) *bytes_ = json::binary(std::move(packed_));
      bytes_ = nullptr;
      packing_ = false;
      sealed_ = false;
    }
    tree.close();
    return true;
  }

  const std::size_t kept_bytes_;
  std::string key_;
  std::size_t depth_ = 0;
  std::size_t skip_ = 0;  // open containers that are not kept
  std::size_t values_ = 0;
  json* bytes_ = nullptr;  // the byte array while it is open
  bool packing_ = false;
  bool sealed_ = false;
  std::vector<std::uint8_t> packed_;
};

}  // namespace

Result<json> read_arguments(std::string json_text, std::size_t kept_bytes) {
  text::replace_lone_surrogates(json_text);
  Reader reader(kept_bytes);
  if (json::sax_parse(json_text, &reader, json::input_format_t::json, true)) return std::move(reader.tree.root);
  return err(reader.failure ? reader.failure : "Không được phép.");
}

}  // namespace orvix
