#pragma once

#include <string>
#include <string_view>

namespace halvern::str::inflect {

/// `text` with its last word in the English plural: the word after the last non-alphabetic
/// character, split at its last capital when it has lower-case letters ("BlogPost" ->
/// "BlogPosts", "user_profile" -> "user_profiles"); unchanged when it ends in a non-letter
/// ("item2"). The word's capitalisation is kept.
std::string plural(std::string_view text);

/// The English plural of one word, keeping its capitalisation ("Person" -> "People").
std::string plural_word(std::string_view word);

}  // namespace halvern::str::inflect
