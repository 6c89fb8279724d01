# Shared by the benchmark scripts (sourced, not run).

# A free TCP port on the loopback.
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits (up to 10 s) until something listens on the loopback port given.
wait_port() {
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# The benchmarks' own clean-ups. On ext4 without a journal a new file's inode is looked for past
# every inode freed in its group in the last 60 s (360 s while the inode table is not yet written
# back), so a run that makes files right after another run deleted thousands would pay for that
# run's clean-up (a third of the server's CPU at intake). A clean-up writes the freed inodes back
# and notes its time here; a run that makes many files waits the minute out first.
freed_stamp=/tmp/korvane-bench-freed
note_freed() {
    sync
    touch "$freed_stamp"
}
settle_freed() {
    [[ -e "$freed_stamp" ]] || return 0
    local age=$(($(date +%s) - $(stat -c %Y "$freed_stamp")))
    if ((age < 61)); then
        echo "waiting $((61 - age)) s for the last run's deleted files to settle" >&2
        sleep $((61 - age))
    fi
}
