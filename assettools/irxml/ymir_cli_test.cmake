# The ymir tool end to end on the small fixture: convert, check, a check
# against the wrong text form, and a failed conversion that must leave an
# existing output untouched. Run with -DYMIR=... -DYMWEIGHTS=... -DTESTDATA=...
# -DWORK=...
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run expect_ok)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}${err}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "expected a failure: ${ARGN}\n${out}")
  endif()
  set(last_error "${err}" PARENT_SCOPE)
endfunction()

set(small ${TESTDATA}/small_dense.cfg)
set(tiny ${TESTDATA}/tiny_dense.cfg)
run(TRUE ${YMWEIGHTS} generate --description ${small} --seed 7 --out ${WORK}/small.weights)
run(TRUE ${YMWEIGHTS} generate --description ${tiny} --seed 7 --out ${WORK}/tiny.weights)
run(TRUE ${YMIR} convert --description ${small} --weights ${WORK}/small.weights --xml ${WORK}/small.xml --blob ${WORK}/small.bin)
run(TRUE ${YMIR} check --xml ${WORK}/small.xml --blob ${WORK}/small.bin --description ${small} --weights ${WORK}/small.weights)

run(FALSE ${YMIR} check --xml ${WORK}/small.xml --blob ${WORK}/small.bin --description ${tiny} --weights ${WORK}/tiny.weights)
string(STRIP "${last_error}" message)
if(NOT message MATCHES "^[^\n]+$" OR NOT message MATCHES "small")
  message(FATAL_ERROR "expected one line naming the file, got:\n${last_error}")
endif()

file(WRITE ${WORK}/kept.xml "earlier output")
run(FALSE ${YMIR} convert --description ${small} --weights ${WORK}/tiny.weights --xml ${WORK}/kept.xml --blob ${WORK}/kept.bin)
file(READ ${WORK}/kept.xml kept)
if(NOT kept STREQUAL "earlier output" OR EXISTS ${WORK}/kept.bin)
  message(FATAL_ERROR "a failed conversion changed its outputs")
endif()
