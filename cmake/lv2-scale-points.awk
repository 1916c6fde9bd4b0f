# Rewrites the scale points of the LV2 bundle's dsp.ttl into the units of each parameter's range.
# JUCE before 8 writes an enumeration's points on a 0-1 scale whatever the range, so a host's
# generic control offers 0.0833333 for the second of thirteen notes, which lands on the first; JUCE
# 8 writes min + index x (max - min) / (points - 1), which is what this writes too.
#
# A parameter's block ends at a line ending in " ." and is held until then, since the number of
# points is known only at its end. awk prints whole numbers as integers and others with six
# significant digits, as JUCE's stream does.

function flush(    i, value)
{
    for (i = 1; i <= held; ++i)
    {
        if (block[i] ~ /^\t\trdf:value /)
        {
            value = (points > 1) ? minimum + (point[i] * (maximum - minimum)) / (points - 1) : minimum
            block[i] = "\t\trdf:value " value " ;"
        }
        print block[i]
    }
    held = 0
    points = 0
}

{
    block[++held] = $0
    if ($0 ~ /^\tlv2:minimum /)
        minimum = $2 + 0
    else if ($0 ~ /^\tlv2:maximum /)
        maximum = $2 + 0
    else if ($0 ~ /^\t\trdf:value /)
        point[held] = points++
    if ($0 ~ / \.$/ || $0 == "")
        flush()
}

END { flush() }
