# Sourced by the scripts beside it: the usage of a script is its opening
# comment (the lines after "#!" up to the first line that is not a comment).
# usage_of <script>       prints it
# answer_help <script> "$@"  prints it and exits 1 when the first argument asks for help
usage_of() {
  sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$1"
}
answer_help() {
  local script=$1
  shift
  case "${1:-}" in
    -h | --help)
      usage_of "$script"
      exit 1 ;;
  esac
}
# Prints the usage of <script> after a line saying what was wrong, on the
# error output, and exits 1.
usage_error() {
  echo "$(basename "$1"): $2" >&2
  usage_of "$1" >&2
  exit 1
}
