// The placeholders of the copies' name template and how they are filled.
#pragma once

#include "platform/datetime.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumbrel {

enum class TPlaceholder {
    Year,
    Month,
    Day,
    Hour,
    Minute,
    Second,
    Millisecond,
    Camera,
    Pseudonym,
    Author,
    JobCode
};

struct TPlaceholderInfo {
    TPlaceholder kind;
    std::string_view text;
};

// In the order they are replaced: a value put in by an earlier placeholder is
// searched again by the later ones.
constexpr TPlaceholderInfo kPlaceholders[] = {
    {TPlaceholder::Year, "{yyyy}"},       {TPlaceholder::Month, "{mm}"},
    {TPlaceholder::Day, "{dd}"},          {TPlaceholder::Hour, "{hh}"},
    {TPlaceholder::Minute, "{nn}"},       {TPlaceholder::Second, "{ss}"},
    {TPlaceholder::Millisecond, "{zzz}"}, {TPlaceholder::Camera, "{camara}"},
    {TPlaceholder::Pseudonym, "{mot}"},   {TPlaceholder::Author, "{autor}"},
    {TPlaceholder::JobCode, "{codigo}"},
};

struct TNameValues {
    TDateTime capture = 0;
    std::string camera; // make immediately followed by model
    std::string pseudonym;
    std::string author;
    std::string job; // the shoot's job code
};

// Replaces every occurrence of text, compared without regard to (ASCII)
// case, by value; inserted text is not searched again.
std::string ReplaceAllNoCase(std::string_view s, std::string_view text, std::string_view value);

// A value from a picture or the user, made fit for a name: "/", control
// characters (line breaks included) and the characters FAT, exFAT and NTFS
// refuse (< > : " \ | ? *) become "_", so that it cannot steer a name out
// of its folder, break a line of output or keep a copy off another drive.
std::string SafeNameValue(std::string_view value);

// Placeholders a template holds.
class TPlaceholderSet {
public:
    bool Has(TPlaceholder p) const { return ((bits_ >> static_cast<unsigned>(p)) & 1U) != 0; }
    void Add(TPlaceholder p) { bits_ |= 1U << static_cast<unsigned>(p); }

private:
    unsigned bits_ = 0;
};
// The placeholders the template holds (without regard to case), found in one
// look through it.
TPlaceholderSet PlaceholdersIn(std::string_view tmpl);

// Fills every placeholder of the template, in table order, with safe values;
// a value that would begin a folder or file name with '.' or '-' gets '_' in
// front (no ".", "..", hidden names or names taken for options).
std::string FillPlaceholders(std::string_view tmpl, const TNameValues& values);

// What a pseudonym is when the author text holds no blank: the name builder
// takes the whole text, a camera's registration leaves the pseudonym empty.
enum class TTextWithoutBlank : uint8_t { WholeText, NoPseudonym };
// The pseudonym of an author text: up to, not including, its first blank.
std::string PseudonymOf(std::string_view author, TTextWithoutBlank withoutBlank);
// The pseudonym the name builder takes from an author text.
inline std::string NamePseudonymOf(std::string_view author) {
    return PseudonymOf(author, TTextWithoutBlank::WholeText);
}

} // namespace lumbrel
