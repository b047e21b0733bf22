# cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=path [-DVERB=verb] -DSUMMARY=text
#       -DINCLUDE=file.h2m -DVERSION=x.y.z -DOUTPUT=dir/name.1 -P ManPage.cmake
# Writes OUTPUT and OUTPUT.gz from the program's --help and --version; with a VERB
# (not -), from "PROGRAM VERB --help", as the page of name-VERB. A program that gives
# no help text (or opens a window instead) gets a page from INCLUDE alone and a
# warning, so the build goes on.
get_filename_component(dir ${PROGRAM} DIRECTORY)
get_filename_component(name ${PROGRAM} NAME)
get_filename_component(outdir ${OUTPUT} DIRECTORY)
get_filename_component(page ${OUTPUT} NAME_WE)
set(verbOptions "")
if(DEFINED VERB AND NOT VERB STREQUAL "-")
    set(verbOptions "--help-option=${VERB} --help" "--version-option=${VERB} --version")
endif()
file(MAKE_DIRECTORY ${outdir})

# Run by name from PATH, so the pages show "Usage: name", not the build folder. No
# display: --help and --version must not need one, and nothing may open on screen.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
        "PATH=${dir}:$ENV{PATH}" LC_ALL=C.UTF-8
        ${HELP2MAN} --no-info --section=1 --manual=User\ Commands --source=Ostrelin\ ${VERSION}
        --name=${SUMMARY} --include=${INCLUDE} ${verbOptions} --output=${OUTPUT}.tmp ${name}
    RESULT_VARIABLE status
    ERROR_VARIABLE errors
    TIMEOUT 60)

if(status EQUAL 0 AND NOT page STREQUAL name)
    # help2man names the page after the program; a verb's page is name-VERB.
    string(TOUPPER ${name} title)
    string(TOUPPER ${page} pageTitle)
    file(READ ${OUTPUT}.tmp text)
    string(REPLACE ".TH ${title} " ".TH ${pageTitle} " text "${text}")
    string(REPLACE ".SH NAME\n${name} \\- " ".SH NAME\n${page} \\- " text "${text}")
    file(WRITE ${OUTPUT} "${text}")
    file(REMOVE ${OUTPUT}.tmp)
elseif(status EQUAL 0)
    file(RENAME ${OUTPUT}.tmp ${OUTPUT})
else()
    file(REMOVE ${OUTPUT}.tmp)
    message(WARNING "${name} --help/--version failed (${status}): ${errors}\n"
                    "The manual page of ${name} holds only ${INCLUDE}.")
    string(TOUPPER ${page} title)
    string(REPLACE "-" "\\-" roffName ${page})
    set(page ".TH ${title} \"1\" \"\" \"Ostrelin ${VERSION}\" \"User Commands\"\n")
    string(APPEND page ".SH NAME\n${roffName} \\- ${SUMMARY}\n")
    file(READ ${INCLUDE} body)
    # help2man's [SECTION] markers become plain section headings.
    string(REGEX REPLACE "(^|\n)\\[([^]\n]+)\\]" "\\1.SH \\2" body "${body}")
    string(REGEX REPLACE "(^|\n)\\.SH [<>=]?NAME\n[^.][^\n]*" "" body "${body}")
    file(WRITE ${OUTPUT} "${page}${body}")
endif()

execute_process(COMMAND ${GZIP} -9nf -k ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${OUTPUT} failed")
endif()
