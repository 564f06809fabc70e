# The Windows ZIP, bankpack-VERSION-win64.zip: one folder of the same name,
# so that unpacking it anywhere puts nothing loose beside the user's files.
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
