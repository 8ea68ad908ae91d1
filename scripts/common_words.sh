#!/bin/sh
# Writes the C++ source of the common-word table: the words of a system word
# list (one a line, as Debian's wamerican installs it) written wholly in
# small ASCII letters, one per line of a single string. Proper names
# ("Apple", "Dyson") and abbreviations ("LED") are left out: only a word that
# the list holds in small letters is a common word.
# Usage: common_words.sh WORDLIST OUT.cpp
set -eu
list=$1
out=$2
{
  echo "// Generated at build time from $(basename "$list") by scripts/common_words.sh; not edited by hand."
  echo "#include <cstddef>"
  echo "namespace tav::positions::detail {"
  echo "extern const char COMMON_WORDS[];"
  echo "extern const std::size_t COMMON_WORDS_SIZE;"
  echo "const char COMMON_WORDS[] ="
  LC_ALL=C grep '^[a-z][a-z]*$' "$list" | LC_ALL=C sort -u | awk '{ printf "    \"%s\\n\"\n", $0 }'
  echo "    \"\";"
  echo "const std::size_t COMMON_WORDS_SIZE = sizeof(COMMON_WORDS) - 1;"
  echo "}  // namespace tav::positions::detail"
} > "$out.tmp"
mv "$out.tmp" "$out"
