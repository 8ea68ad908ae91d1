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
