# The release, read from the newest entry of packaging/changelog (the Debian
# changelog of this native package), which names the version, the maintainer
# and the date. Its version must be the project's: the project says the
# version, the changelog says when and who. Sets COLLECTOR_RELEASE_DATE
# (YYYY-MM-DD) and COLLECTOR_MAINTAINER ("Name <address>") for the metadata,
# the manual page and the package.
set(changelog_file ${CMAKE_CURRENT_LIST_DIR}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog_file})
file(STRINGS ${changelog_file} changelog_lines)
list(GET changelog_lines 0 changelog_head)
string(REGEX MATCH "^search-collector \\(([^)]+)\\)" _ "${changelog_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog begins with version \"${CMAKE_MATCH_1}\", the project is ${PROJECT_VERSION}: "
                      "add a changelog entry for the new version")
endif()
unset(COLLECTOR_RELEASE_DATE)
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- (.+ <[^>]+>)  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(COLLECTOR_MAINTAINER "${CMAKE_MATCH_1}")
    set(year "${CMAKE_MATCH_4}")
    set(month_name "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_2}")
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months "${month_name}" month)
    math(EXPR month "${month} + 1")
    if(month LESS 10)
      string(PREPEND month 0)
    endif()
    if(day LESS 10)
      string(PREPEND day 0)
    endif()
    set(COLLECTOR_RELEASE_DATE "${year}-${month}-${day}")
    break()
  endif()
endforeach()
if(NOT COLLECTOR_RELEASE_DATE)
  message(FATAL_ERROR "packaging/changelog: the newest entry has no trailer line \" -- NAME <ADDRESS>  DATE\"")
endif()
