# Server folder build settings: the session binding uses the accounts module
# (server/access.h) once it is part of the tree, else its interim stand-in.
# A compile definition rather than __has_include, so compiler caches see it.
if(EXISTS ${PROJECT_SOURCE_DIR}/server/access.h)
  target_compile_definitions(tav_server PRIVATE TAV_HAVE_ACCESS=1)
endif()
