# The commands that README.txt gives, as a user would copy them: a block of
# indented lines after a paragraph whose last sentence ends in a colon and
# names where they go: "Command Prompt" (each line typed there), "batch
# file" (the block is one) or "PowerShell". Writes DIR/N.kind, DIR/N.intro
# (that sentence) and DIR/N.txt (the block, its common indent removed), and
# prints "LINE: TEXT" for each indented block that starts like a command
# but has no such sentence before it.
#   awk -v dir=DIR -f readme_blocks.awk README.txt
function indent_of(line) {
  match(line, /^ */)
  return RLENGTH
}
function last_sentence(text, n, parts) {
  n = split(text, parts, /[.!?]\)? +/)
  return parts[n]
}
function kind_of(sentence, kinds, found) {
  if (sentence !~ /:$/)
    return ""
  found = 0
  if (sentence ~ /Command Prompt/) { kinds = "cmd"; found++ }
  if (sentence ~ /batch file/) { kinds = "batch"; found++ }
  if (sentence ~ /PowerShell/) { kinds = "powershell"; found++ }
  if (found > 1)
    return "ambiguous"
  return found ? kinds : ""
}
function flush(i, least, sentence, kind, file) {
  if (count == 0)
    return
  least = 1000
  for (i = 1; i <= count; i++)
    if (indent_of(lines[i]) < least)
      least = indent_of(lines[i])
  if (least >= 2) {
    sentence = last_sentence(previous)
    kind = kind_of(sentence)
    if (kind == "ambiguous") {
      print first ": more than one place named in: " sentence
    } else if (kind != "") {
      blocks++
      file = dir "/" blocks
      print kind > (file ".kind")
      print sentence > (file ".intro")
      for (i = 1; i <= count; i++)
        print substr(lines[i], least + 1) > (file ".txt")
      close(file ".kind")
      close(file ".intro")
      close(file ".txt")
    } else if (lines[1] ~ /^ *(Torvanel\.exe|torvanel-|schtasks|copy|mkdir|icacls|cmd|call|@echo|\.\\|& |Get-|setx)/ &&
               lines[1] !~ /[^ ]   /) {
      print first ": " substr(lines[1], least + 1)
    }
  }
  text = ""
  for (i = 1; i <= count; i++)
    text = text (i > 1 ? " " : "") lines[i]
  previous = text
  count = 0
}
{
  sub(/\r$/, "")
  if ($0 ~ /^ *$/) {
    flush()
    next
  }
  if (count == 0)
    first = NR
  lines[++count] = $0
}
END { flush() }
