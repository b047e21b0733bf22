# cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=path [-DVERB=verb] -DSUMMARY=text
#       -DINCLUDE=file.h2m -DVERSION=x.y.z -DSEE_ALSO=page,page,... -DOUTPUT=dir/name.1
#       -P ManPage.cmake
# Writes OUTPUT and OUTPUT.gz from the program's --help and --version; with a VERB
# (not -), from "PROGRAM VERB --help", as the page of name-VERB. A program that gives
# no help text (or opens a window instead) gets a page from INCLUDE alone and a
# warning, so the build goes on. The help's "Exit status:" becomes the page's EXIT
# STATUS section; SEE ALSO names the package's other pages.
get_filename_component(dir ${PROGRAM} DIRECTORY)
get_filename_component(name ${PROGRAM} NAME)
get_filename_component(outdir ${OUTPUT} DIRECTORY)
get_filename_component(page ${OUTPUT} NAME_WE)
set(self ${page})
set(verbOptions "")
if(DEFINED VERB AND NOT VERB STREQUAL "-")
    set(verbOptions "--help-option=${VERB} --help" "--version-option=${VERB} --version")
endif()
file(MAKE_DIRECTORY ${outdir})

# help2man makes the help's "Exit status:" paragraph a subsection of OPTIONS; it is the
# page's EXIT STATUS section, which follows the options.
function(exit_status_section variable)
    set(text "${${variable}}")
    set(heading ".SS \"Exit status:\"\n")
    string(FIND "${text}" "${heading}" at)
    if(at EQUAL -1)
        return()
    endif()
    string(LENGTH "${heading}" headingLength)
    string(SUBSTRING "${text}" 0 ${at} before)
    math(EXPR bodyAt "${at} + ${headingLength}")
    string(SUBSTRING "${text}" ${bodyAt} -1 rest)
    # The paragraph ends at the next heading; the OPTIONS section at the next .SH.
    string(REGEX MATCH "^(([^.\n][^\n]*\n|\\.[^S][^\n]*\n|\\.S[^SH][^\n]*\n)*)" body "${rest}")
    string(LENGTH "${body}" bodyLength)
    string(SUBSTRING "${rest}" ${bodyLength} -1 after)
    string(FIND "${after}" "\n.SH " end)
    if(after MATCHES "^\\.SH ")
        set(end 0)
    elseif(end EQUAL -1)
        string(LENGTH "${after}" end)
    else()
        math(EXPR end "${end} + 1")
    endif()
    string(SUBSTRING "${after}" 0 ${end} options)
    string(SUBSTRING "${after}" ${end} -1 sections)
    set(${variable} "${before}${options}.SH \"EXIT STATUS\"\n${body}${sections}" PARENT_SCOPE)
endfunction()

# The package's other pages.
function(see_also_section variable)
    string(REPLACE "," ";" pages "${SEE_ALSO}")
    list(REMOVE_ITEM pages ${self})
    set(section ".SH \"SEE ALSO\"\n")
    list(LENGTH pages count)
    set(index 0)
    foreach(other IN LISTS pages)
        math(EXPR index "${index} + 1")
        string(APPEND section ".BR ${other} (1)")
        if(index LESS count)
            string(APPEND section ",")
        endif()
        string(APPEND section "\n")
    endforeach()
    # The reference that the help and these pages do not repeat.
    string(APPEND section ".PP\nThe reference, one subject a page: /usr/share/doc/ostrelin/docs/ (the README there\nlinks them).\n")
    set(${variable} "${${variable}}${section}" PARENT_SCOPE)
endfunction()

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

if(status EQUAL 0)
    file(READ ${OUTPUT}.tmp text)
    file(REMOVE ${OUTPUT}.tmp)
    if(NOT page STREQUAL name)
        # help2man names the page after the program; a verb's page is name-VERB.
        string(TOUPPER ${name} title)
        string(TOUPPER ${page} pageTitle)
        string(REPLACE ".TH ${title} " ".TH ${pageTitle} " text "${text}")
        string(REPLACE ".SH NAME\n${name} \\- " ".SH NAME\n${page} \\- " text "${text}")
    endif()
    exit_status_section(text)
    see_also_section(text)
    file(WRITE ${OUTPUT} "${text}")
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
    set(text "${page}${body}")
    see_also_section(text)
    file(WRITE ${OUTPUT} "${text}")
endif()

execute_process(COMMAND ${GZIP} -9nf -k ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${OUTPUT} failed")
endif()
