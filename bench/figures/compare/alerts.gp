set terminal pngcairo size 1000,560 font 'sans,10'
set output 'alerts.png'
set title 'Alert delay of every alert (compare run)'
set xlabel 'alert number in its round'
set ylabel 'delay from post to sound (s)'
set yrange [0:*]
set grid
set key outside right top
plot 'alerts.dat' index 0 using 1:2 with points pt 5 ps 0.9 title 'round 1', \
     'alerts.dat' index 1 using 1:2 with points pt 7 ps 0.9 title 'round 2', \
     'alerts.dat' index 2 using 1:2 with points pt 9 ps 0.9 title 'round 3', \
     0.7 with lines dt 2 lw 2 lc rgb '#1a7f37' title 'target, median 0.7 s', \
     1.2 with lines dt 4 lw 2 lc rgb '#cf222e' title 'target, worst 1.2 s'
