# ym_split_fields(<entry> <var>...): sets each <var> in the caller's scope to
# the next field of an "a|b|c" table entry, as the asset tables write them.
function(ym_split_fields entry)
  string(REPLACE "|" ";" fields "${entry}")
  set(index 0)
  foreach(var IN LISTS ARGN)
    list(GET fields ${index} value)
    set(${var} "${value}" PARENT_SCOPE)
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()
