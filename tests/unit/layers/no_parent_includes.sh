#!/bin/sh
# Lists every include under the given folders whose path has a ".." component
# ("../x.hpp", "terminal/../file_manager/paths.hpp", <a/..>), and fails when there
# is one. Such a path steps out of a library's include root (see the note on
# layers.no_parent_includes) and reaches folders the layers do not allow.
#   no_parent_includes.sh FOLDER...
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?\.\.([/">])'
grep -rnE "$pattern" "$@"
case $? in
0) exit 1 ;; # found some
1) exit 0 ;; # none
*) exit 2 ;; # a folder could not be read
esac
