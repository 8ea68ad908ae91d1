# The Public Suffix List ships gzip-compressed beside libtav, where
# tav::sources looks for it at run time (the directory of the library).
set(TAV_PSL_SOURCE /usr/share/publicsuffix/public_suffix_list.dat CACHE FILEPATH
    "Public Suffix List to package beside the library")
find_program(TAV_GZIP gzip REQUIRED)
set(TAV_PSL_GZ ${PROJECT_BINARY_DIR}/public_suffix_list.dat.gz)
add_custom_command(
  OUTPUT ${TAV_PSL_GZ}
  COMMAND sh -c "\"$1\" -9 -n -c \"$2\" > \"$3\"" gzip ${TAV_GZIP} ${TAV_PSL_SOURCE} ${TAV_PSL_GZ}.tmp
  COMMAND ${CMAKE_COMMAND} -E rename ${TAV_PSL_GZ}.tmp ${TAV_PSL_GZ}
  DEPENDS ${TAV_PSL_SOURCE}
  COMMENT "Compressing the public suffix list"
  VERBATIM)
add_custom_target(tav_public_suffix_list ALL DEPENDS ${TAV_PSL_GZ})
add_dependencies(tav_analysis tav_public_suffix_list)

# The common words of English, compiled into the name reader from the
# system's word list (Debian's wamerican, installed by scripts/deps.sh): a
# capitalised word of the dictionary names no product by itself. Compiled in,
# the server needs no file at run time.
set(TAV_WORD_LIST /usr/share/dict/american-english CACHE FILEPATH "English word list for the common-word table")
if(NOT EXISTS ${TAV_WORD_LIST})
  message(FATAL_ERROR "${TAV_WORD_LIST} is missing: run scripts/deps.sh (package wamerican)")
endif()
set(TAV_COMMON_WORDS ${PROJECT_BINARY_DIR}/generated/common_words.cpp)
add_custom_command(
  OUTPUT ${TAV_COMMON_WORDS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
  COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/common_words.sh ${TAV_WORD_LIST} ${TAV_COMMON_WORDS}
  DEPENDS ${TAV_WORD_LIST} ${PROJECT_SOURCE_DIR}/scripts/common_words.sh
  COMMENT "Writing the common-word table"
  VERBATIM)
target_sources(tav_analysis PRIVATE ${TAV_COMMON_WORDS})
set_source_files_properties(${TAV_COMMON_WORDS} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
