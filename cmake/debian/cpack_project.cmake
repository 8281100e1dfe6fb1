# Included by cpack (CPACK_PROJECT_CONFIG_FILE): the files of the packages
# and of the source archive carry the date of the changelog's last entry,
# as dpkg-buildpackage gives them, so that the same sources make the same
# bytes.  SOURCE_DATE_EPOCH in the environment stays as it is.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_ICV_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_ICV_SOURCE_DATE_EPOCH}")
endif()
