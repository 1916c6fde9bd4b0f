# The verdict of a test written in bash, sourced by each: fail records a failed check and goes on,
# finish ends the test, failing if any check did.
failures=0

fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

finish()
{
    if [ "$failures" -gt 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}
