# Makes the manual page of quenfold-reg, compressed, from its page in docs/:
#   cmake -DMANUAL=docs/quenfold-reg.md -DPAGE=quenfold-reg.1.gz -DVERSION=x.y.z
#         -DLOWDOWN=/usr/bin/lowdown -DGZIP=/bin/gzip -P manpage.cmake
# lowdown turns the Markdown into roff; the page's title line and its list
# of contents, which a manual page has no use for, are left out, and the
# other headings rise by one level (## NAME is the section NAME). Links show
# their text alone.
file(READ ${MANUAL} text)
string(REGEX REPLACE "^# [^\n]*\n" "" text "${text}")
string(REGEX REPLACE "<!-- contents -->\n.*<!-- /contents -->\n" "" text "${text}")
get_filename_component(base ${PAGE} NAME_WLE)
get_filename_component(dir ${PAGE} DIRECTORY)
file(WRITE ${dir}/${base}.md "${text}")
execute_process(
  COMMAND ${LOWDOWN} -s -Tman --nroff-nolinks -M title=QUENFOLD-REG -M section=1
    "-M source=Quenfold ${VERSION}" "-M volume=Quenfold" -M shiftheadinglevelby=-1
    -o ${dir}/${base} ${dir}/${base}.md
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "lowdown could not make ${base} from ${MANUAL}")
endif()
execute_process(COMMAND ${GZIP} -9nf ${dir}/${base} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress ${base}")
endif()
