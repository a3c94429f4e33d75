# The card fixture generator still builds and still writes exactly the
# files the tests read from tests/fixtures/card (their contents differ per
# run: the keys are new each time).
#   -DBUILD_DIR=<build tree> -DFIXTURES=<tests/fixtures/card> -DWORK=<folder>
include(${CMAKE_CURRENT_LIST_DIR}/../tool/checks.cmake)
must(${CMAKE_COMMAND} --build ${BUILD_DIR} --target make_card_fixtures)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
must(${BUILD_DIR}/bin/make_card_fixtures ${WORK})
file(GLOB written RELATIVE ${WORK} ${WORK}/*)
file(GLOB tracked RELATIVE ${FIXTURES} ${FIXTURES}/*.der)
list(SORT written)
list(SORT tracked)
if(NOT written STREQUAL tracked)
  fail("the generator writes [${written}], the tree holds [${tracked}]")
endif()
foreach(f ${written})
  file(SIZE ${WORK}/${f} size)
  if(size EQUAL 0)
    fail("${f} is empty")
  endif()
endforeach()
