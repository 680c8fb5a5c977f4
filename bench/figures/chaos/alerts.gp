set terminal pngcairo size 1000,560 font 'sans,10'
set output 'alerts.png'
set title 'Alert delay of every alert (chaos run; grey: the faults)'
set xlabel 'minutes since the first post'
set ylabel 'delay from post to sound (s)'
set logscale y
set yrange [0.09:*]
set object 1 rect from 0.284, graph 0 to 0.930, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 1 'kill' at 0.284, graph 0.97 font 'sans,7' front
set object 2 rect from 1.094, graph 0 to 1.428, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 2 '503' at 1.094, graph 0.97 font 'sans,7' front
set object 3 rect from 1.593, graph 0 to 1.926, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 3 'stall' at 1.593, graph 0.97 font 'sans,7' front
set object 4 rect from 2.093, graph 0 to 2.593, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 4 'slow' at 2.093, graph 0.97 font 'sans,7' front
set grid
set key outside right top
plot 'alerts.dat' index 0 using 1:2 with points pt 5 ps 0.9 title 'outside faults', \
     'alerts.dat' index 1 using 1:2 with points pt 7 ps 0.9 title 'in or after kill', \
     'alerts.dat' index 2 using 1:2 with points pt 9 ps 0.9 title 'in or after slow', \
     'alerts.dat' index 3 using 1:2 with points pt 11 ps 0.9 title 'in or after stall', \
     'alerts.dat' index 4 using 1:2 with points pt 13 ps 0.9 title '0 s: a call rang already', \
     0.7 with lines dt 2 lw 2 lc rgb '#1a7f37' title 'target, median 0.7 s', \
     1.2 with lines dt 4 lw 2 lc rgb '#cf222e' title 'target, worst 1.2 s'
