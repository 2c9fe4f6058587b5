#pragma once
// The request forms of the campaign endpoints: decoding the URL-encoded body and the checks every
// field must pass before anything reaches the store.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

using Form = std::map<std::string, std::string, std::less<>>;

// Decodes "k=v&k=v" ("+" is a space, "%XX" a byte). nullopt for anything the game never sends:
// a pair without "=", an empty key or segment, a key given twice, a broken escape.
std::optional<Form> parseForm(std::string_view body);

bool isValidUtf8(std::string_view text);
// Control characters (below U+0020, and DEL): no name or text the game sends holds one.
bool hasControl(std::string_view text);
// Quotes, ";", "\", SQL comment openers and control characters: never in an id or a key, so one
// that holds one is a probe. Free text may hold them (O'Brien is a name): every statement is
// prepared, so text is stored and given back as sent.
bool hasSqlMeta(std::string_view text);
// "0" or a decimal without sign or leading zeros, at most 18 digits.
std::optional<std::int64_t> parseDecimal(std::string_view text);
// A member id: empty (the desktop simulator before any login) or up to 64 letters, digits, "_", ".", "-".
bool isMemberId(std::string_view text);

// Reads one endpoint's form. Every lookup records a failure instead of throwing, so a handler reads
// all its fields and then asks ok() once.
class FormReader {
  public:
    // Every value must be valid UTF-8; every one but jsonKey's (JSON may escape them) without
    // control characters.
    explicit FormReader(const Form& form, std::string_view jsonKey = {});

    std::string memberId(std::string_view key, bool allowEmpty = true);
    // Valid UTF-8 text of at most maxBytes bytes.
    std::string text(std::string_view key, std::size_t maxBytes, bool allowEmpty = true);
    std::int64_t integer(std::string_view key, std::int64_t min, std::int64_t max);
    // 11, 22 or 33.
    int deviceCode(std::string_view key = "device");
    // A JSON object (depth-limited, every string in it free of control characters) or empty text.
    std::string jsonObjectText(std::string_view key, std::size_t maxBytes);

    bool ok() const { return ok_; }
    // The first problem, for the request log: never holds a field's value.
    const std::string& problem() const { return problem_; }

  private:
    const std::string* find(std::string_view key);
    void fail(std::string_view key, std::string_view why);

    const Form& form_;
    bool ok_ = true;
    std::string problem_;
};

// How an endpoint's field is read. Id: a member id that may not be empty. Text and NonEmptyText:
// max is the length in bytes. Integer: from min to max. JsonObject: a JSON object text of at most
// max bytes, or empty.
enum class FieldKind { MemberId, Id, Text, NonEmptyText, Integer, Device, JsonObject };

struct FieldSpec {
    std::string_view key;
    FieldKind kind;
    std::int64_t max = 0;
    std::int64_t min = 0;
};

// The checked fields of one request.
class Fields {
  public:
    // The field's text; "" for a key its endpoint does not read.
    const std::string& operator[](std::string_view key) const;
    // An Integer field's value.
    std::int64_t number(std::string_view key) const;

  private:
    friend std::optional<Fields> readFields(const Form&, const std::vector<FieldSpec>&, std::string&);
    Form values_;
};

// Reads every listed field and then `device`, as the game sends them. nullopt, with the first
// problem for the log, when any of them (or any other field of the form) fails its check.
std::optional<Fields> readFields(const Form& form, const std::vector<FieldSpec>& specs, std::string& problem);

} // namespace server
