# Finds one loop of a GNU assembler file for llvm-mca. A loop is a backward
# branch to a label of the same function with no other such loop inside it.
# The one wanted is either
#   MARK set: the first loop after the comment "lumo-mca MARK" (a mark the
#     source puts before it, common/mca_mark.h), or
#   SRC and LINE set: among the loops holding instructions of line LINE of
#     the source whose name ends in SRC (from the debug line table), the one
#     with the most instructions matching UNIT, the first of equals.
# Prints "units instructions" (units: instructions matching UNIT), then the
# loop's instructions with every branch aimed at itself, or only "0 0" when
# there is no such loop.
function is_insn(s) { return s ~ /^[ \t]+[a-z]/ && s !~ /^[ \t]+\./ }
# b, b.cond (clang) or bcond (g++), cbz, cbnz, tbz, tbnz.
function is_branch(op) {
  return op ~ /^(b|b\.?(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)|cbn?z|tbn?z)$/
}
{
  line[NR] = $0
  if (MARK != "" && index($0, "lumo-mca " MARK) > 0) { marked = NR; marked_fn = fn }
  if ($1 == ".file" && $2 ~ /^[0-9]+$/) {
    name = $0; sub(/^[^"]*"/, "", name); gsub(/" "/, "/", name); sub(/".*/, "", name)
    if (SRC != "" && length(name) >= length(SRC) && substr(name, length(name) - length(SRC) + 1) == SRC) want[$2] = 1
    next
  }
  if ($1 == ".loc") { here = (($2 in want) && $3 == LINE); next }
  if ($0 ~ /^[A-Za-z_][A-Za-z_0-9.$]*:/ && $0 !~ /^\.L/) { fn = $0; sub(/:.*/, "", fn); next }
  if ($0 ~ /^[.A-Za-z_0-9$]+:/) { lab = $0; sub(/:.*/, "", lab); at[fn, lab] = NR; next }
  if (is_insn($0)) {
    mine[NR] = here
    if (is_branch($1) && ((fn, $NF) in at) && at[fn, $NF] < NR) {
      ++n; first[n] = at[fn, $NF]; last[n] = NR; owner[n] = fn; after[n] = marked; after_fn[n] = marked_fn
    }
  }
}
END {
  best = 0; best_units = -1; best_first = 0
  for (i = 1; i <= n; ++i) {
    inner = 1
    for (j = 1; j <= n && inner; ++j)
      if (j != i && first[j] >= first[i] && last[j] <= last[i] && last[j] - first[j] < last[i] - first[i]) inner = 0
    if (!inner) continue
    held = 0; units = 0
    for (l = first[i]; l <= last[i]; ++l) {
      if (!is_insn(line[l])) continue
      held += mine[l]
      if (UNIT != "" && line[l] ~ UNIT) ++units
    }
    if (MARK != "") {
      # The first loop that starts after a mark in its own function.
      if (after[i] > 0 && after[i] < first[i] && after_fn[i] == owner[i] &&
          (best == 0 || first[i] < best_first)) { best = i; best_units = units; best_first = first[i] }
    } else if (held > 0 && units > best_units) { best = i; best_units = units }
  }
  if (best == 0) { print "0 0"; exit }
  count = 0
  for (l = first[best]; l <= last[best]; ++l) if (is_insn(line[l])) ++count
  print best_units, count
  for (l = first[best]; l <= last[best]; ++l) {
    if (!is_insn(line[l])) continue
    s = line[l]
    sub(/[ \t]*\/\/.*$/, "", s)
    split(s, op, /[ \t]+/)
    if (is_branch(op[2])) sub(/[^ \t,]+[ \t]*$/, ".", s)
    print s
  }
}
